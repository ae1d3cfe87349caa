#include "audio/tape_input.h"

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// The gain of a one-pole filter of this cut-off, sampled at this rate (exact for a step).
double pole_gain(double cutoff_hz, double rate)
{
    return 1.0 - std::exp(-2.0 * pi * cutoff_hz / rate);
}

} // namespace

void tape_input_start(tape_input& input, double rate)
{
    input = tape_input{};
    input.rate = rate;
    input.coupling_gain = pole_gain(tape_input_coupling_hz, rate);
    // Above a third of the rate, the poles would do nothing the sampling has not done.
    input.band_gain = pole_gain(std::fmin(tape_input_band_hz, rate / 3), rate);
}

void tape_input_take(tape_input& input, const float* samples, std::size_t n, std::vector<double>& changes)
{
    tape_input s = input; // in locals while it runs
    for (std::size_t i = 0; i < n; ++i) {
        const double x = samples[i];
        // AC coupling: what passes the capacitor is the signal less its slow average.
        s.coupled += s.coupling_gain * (x - s.coupled);
        const double ac = x - s.coupled;
        s.band1 += s.band_gain * (ac - s.band1);
        s.band2 += s.band_gain * (s.band1 - s.band2);
        const double y = s.band2;
        const double threshold = s.level ? -tape_input_hysteresis : tape_input_hysteresis;
        if (s.level ? y <= threshold : y >= threshold) {
            // Where between the last sample and this one the signal crossed.
            const double span = y - s.last_out;
            const double part = span != 0 ? (threshold - s.last_out) / span : 1.0;
            const double at = static_cast<double>(s.samples) - 1.0 + std::fmin(1.0, std::fmax(0.0, part));
            changes.push_back(at / s.rate);
            s.level = !s.level;
        }
        s.last_out = y;
        ++s.samples;
    }
    input = s;
}
