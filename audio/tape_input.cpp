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
    input.seconds_per_sample = 1.0 / rate;
    input.coupling_gain = pole_gain(tape_input_coupling_hz, rate);
    input.coupling_keep = 1.0 - input.coupling_gain;
    // Above a third of the rate, the poles would do nothing the sampling has not done.
    input.band_gain = pole_gain(std::fmin(tape_input_band_hz, rate / 3), rate);
    input.band_keep = 1.0 - input.band_gain;
}

void tape_input_take(tape_input& input, const float* samples, std::size_t n, std::vector<double>& changes)
{
    // In locals while it runs: nothing the loop stores can be one of them.
    const double cg = input.coupling_gain, ck = input.coupling_keep, ck2 = ck * ck;
    const double bk = input.band_keep, bk2 = bk * bk;
    double coupled = input.coupled, band1 = input.band1, band2 = input.band2, last = input.last_out;
    // The hysteresis, on band2's scale.
    const double hysteresis = tape_input_hysteresis / (input.band_gain * input.band_gain);
    bool level = input.level;
    // The sample before samples[i] is sample `before` of the sound.
    double before = static_cast<double>(input.samples) - 1.0;
    auto compare = [&](double y) {
        // Past the hysteresis on the side away from the level: it changes.
        const double threshold = level ? -hysteresis : hysteresis;
        if (level ? y <= threshold : y >= threshold) {
            // Where between the last sample and this one the signal crossed: the last was
            // on the other side, so the span is not 0 and the part is within [0, 1] but
            // for rounding.
            double part = (threshold - last) / (y - last);
            part = part < 0 ? 0 : part > 1 ? 1 : part;
            changes.push_back((before + part) * input.seconds_per_sample);
            level = !level;
        }
        last = y;
        before += 1.0;
    };
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const double x0 = samples[i], x1 = samples[i + 1];
        // AC coupling: what passes the capacitor is the signal less its slow average.
        const double coupled0 = ck * coupled + x0;
        coupled = ck2 * coupled + (ck * x0 + x1);
        const double ac0 = x0 - cg * coupled0, ac1 = x1 - cg * coupled;
        const double band1_0 = bk * band1 + ac0;
        band1 = bk2 * band1 + (bk * ac0 + ac1);
        const double band2_0 = bk * band2 + band1_0;
        band2 = bk2 * band2 + (bk * band1_0 + band1);
        compare(band2_0);
        compare(band2);
    }
    for (; i < n; ++i) {
        coupled = ck * coupled + samples[i];
        band1 = bk * band1 + (samples[i] - cg * coupled);
        band2 = bk * band2 + band1;
        compare(band2);
    }
    input.coupled = coupled;
    input.band1 = band1;
    input.band2 = band2;
    input.last_out = last;
    input.level = level;
    input.samples += n;
}
