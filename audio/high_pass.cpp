#include "audio/high_pass.h"

#include <algorithm>
#include <cmath>

void high_pass_start(high_pass& h, double rate)
{
    h = high_pass{};
    h.half = static_cast<std::size_t>(std::lround(high_pass_window_s * rate / 2));
    // The silence before the first sample, a window of it: the first `half` centres
    // are that silence's, and are not given out.
    h.history.assign(2 * h.half + 1, 0.0f);
    h.skip = h.half;
}

void high_pass_take(high_pass& h, const float* in, std::size_t n, std::vector<float>& out)
{
    std::vector<float>& work = h.history;
    const std::size_t width = 2 * h.half + 1; // the window, and the samples kept before `in`
    work.insert(work.end(), in, in + n);
    const float scale = 1.0f / static_cast<float>(width);
    const std::size_t skipped = std::min(h.skip, n);
    h.skip -= skipped;
    const std::size_t at = out.size();
    out.resize(at + n - skipped);
    float* o = out.data() + at;
    const float* w = work.data();
    // What the window gains at e: the sample in, less the one out.
    auto change = [&](std::size_t e) { return w[e] - w[e - width]; };
    // The sum of the window ending at the sample before, anew at each call (so that
    // what a float's rounding leaves cannot grow over an hour), then followed in floats.
    double exact = 0;
    for (std::size_t i = 0; i < width; ++i)
        exact += w[i];
    float sum = static_cast<float>(exact);
    std::size_t e = width;
    for (; e < width + skipped; ++e)
        sum += change(e);
    // Two samples a step, so that one add stands on the sum's chain for both.
    for (; e + 1 < width + n; e += 2) {
        const float first = change(e), both = first + change(e + 1);
        *o++ = w[e - h.half] - (sum + first) * scale;
        sum += both;
        *o++ = w[e + 1 - h.half] - sum * scale;
    }
    for (; e < width + n; ++e) {
        sum += change(e);
        *o++ = w[e - h.half] - sum * scale;
    }
    work.erase(work.begin(), work.end() - static_cast<std::ptrdiff_t>(width));
}

void high_pass_end(high_pass& h, std::vector<float>& out)
{
    const std::vector<float> silence(h.half, 0.0f);
    high_pass_take(h, silence.data(), silence.size(), out);
}
