/*
 * Raises a low sample rate by a whole factor, each output a weighted sum of 16 inputs.
 * upsampler_start computes the weights for each position between two inputs, upsampler_take slides
 * them over the history and the new samples, and upsampler_end, called once, pushes the last ones
 * out. At factor 1 samples are copied straight.
 */
#include "audio/upsample.h"

#include <cmath>

namespace {

constexpr int half_taps = 8;      // input samples either side of a point
constexpr double cutoff = 0.9;    // of the recording's own half rate
constexpr double pi = 3.14159265358979323846;

double sinc(double x)
{
    return x == 0 ? 1 : std::sin(pi * x) / (pi * x);
}

} // namespace

void upsampler_start(upsampler& u, double rate)
{
    u = upsampler{};
    // 8000 Hz gives 4, 22050 Hz gives 2, 32000 Hz and above 1.
    u.factor = rate >= upsample_below ? 1 : static_cast<int>(std::ceil(upsample_below / rate));
    if (u.factor == 1)
        return;
    for (int j = 0; j < u.factor; ++j) {
        double sum = 0;
        const std::size_t first = u.taps.size();
        for (int i = 0; i < 2 * half_taps; ++i) {
            // Distance in input samples from the output point: tap 7 is at 0 in phase 0, at -0.25
            // in phase 1 of 4.
            const double t = (i - (half_taps - 1)) - static_cast<double>(j) / u.factor;
            const double w = 0.42 + 0.5 * std::cos(pi * t / half_taps) + 0.08 * std::cos(2 * pi * t / half_taps);
            const double h = cutoff * sinc(cutoff * t) * w;
            u.taps.push_back(static_cast<float>(h));
            sum += h;
        }
        for (std::size_t i = first; i < u.taps.size(); ++i)
            u.taps[i] = static_cast<float>(u.taps[i] / sum); // a steady level stays as it is
    }
    // Seven zeros put the first sample under tap 7, so nothing is delayed.
    u.history.assign(half_taps - 1, 0.0f); // silence before the first sample
}

void upsampler_take(upsampler& u, const float* in, std::size_t n, std::vector<float>& out)
{
    if (u.factor == 1) {
        out.insert(out.end(), in, in + n);
        return;
    }
    std::vector<float>& work = u.history;
    work.insert(work.end(), in, in + n);
    const std::size_t width = 2 * half_taps;
    if (work.size() < width)
        return;
    const std::size_t windows = work.size() - width + 1;
    for (std::size_t p = 0; p < windows; ++p) {
        const float* x = &work[p];
        for (int j = 0; j < u.factor; ++j) {
            const float* h = &u.taps[static_cast<std::size_t>(j) * width];
            float y = 0;
            for (std::size_t i = 0; i < width; ++i)
                y += x[i] * h[i];
            out.push_back(y);
        }
    }
    // Leaves 15 samples, one short of a window, for the next call.
    work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(windows));
}

void upsampler_end(upsampler& u, std::vector<float>& out)
{
    if (u.factor == 1)
        return;
    // Eight zeros complete the windows still held: 15 + 8 - 16 + 1 = 8.
    const std::vector<float> silence(half_taps, 0.0f);
    upsampler_take(u, silence.data(), silence.size(), out);
}
