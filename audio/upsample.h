// A recording at a low rate, at a higher one: the sound between its samples as the
// band-limited signal they stand for (windowed sinc), so that the tape input's model
// finds each edge where the sound crossed, not where a straight line between two
// samples 125 us apart would put it.
#pragma once

#include <cstddef>
#include <vector>

// Below this rate a recording is taken up to it (or above).
constexpr double upsample_below = 32000;

struct upsampler {
    int factor = 1;
    std::vector<float> taps;    // factor phases of 2 * upsample_half_taps
    std::vector<float> history; // the samples whose windows are not done
};

// For a recording at `rate`: the factor (1 when none is needed) and its filter.
void upsampler_start(upsampler& u, double rate);
// Appends factor samples for each sample taken, delayed by none: sample o of the output
// is at o / factor input samples.
void upsampler_take(upsampler& u, const float* in, std::size_t n, std::vector<float>& out);
// The last samples, once the recording has ended.
void upsampler_end(upsampler& u, std::vector<float>& out);
