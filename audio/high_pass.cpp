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
    auto change = [&](std::size_t e) { return static_cast<double>(w[e]) - static_cast<double>(w[e - width]); };
    double sum = h.sum; // of the window ending at the sample before
    std::size_t e = width;
    for (; e < width + skipped; ++e)
        sum += change(e);
    // Two samples a step, so that one add stands on the sum's chain for both.
    for (; e + 1 < width + n; e += 2) {
        const double first = change(e), both = first + change(e + 1);
        *o++ = w[e - h.half] - static_cast<float>(sum + first) * scale;
        sum += both;
        *o++ = w[e + 1 - h.half] - static_cast<float>(sum) * scale;
    }
    for (; e < width + n; ++e) {
        sum += change(e);
        *o++ = w[e - h.half] - static_cast<float>(sum) * scale;
    }
    h.sum = sum;
    work.erase(work.begin(), work.end() - static_cast<std::ptrdiff_t>(width));
}

void high_pass_end(high_pass& h, std::vector<float>& out)
{
    const std::vector<float> silence(h.half, 0.0f);
    high_pass_take(h, silence.data(), silence.size(), out);
}
