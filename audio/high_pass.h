// The recording route's first stage, ahead of the model of the Oric's input: hum and
// rumble taken away. Each sample less the mean of a window centred on it, so that the
// response is real at every frequency: no phase turned, the edges of a tape's uneven
// waves stay where they were (a high-pass filter of poles would move them, as the
// all-pass sections of an old deck do). With the window below, the cut is -36 dB at
// 50 Hz, -32 at 60, -24 at 100, -17 at 150, -9 at 250, and the tape's tones (1200 Hz to
// 2400 Hz, and what is above them) pass within 13 % of their level. Delayed by none:
// sample i out is sample i in, less the mean around it (silence before the first sample
// and after the last).
#pragma once

#include <cstddef>
#include <vector>

// The window, 2 ms: its first null at 500 Hz, below the slowest tone (a slow 0, 1200 Hz)
// by more than an octave, and the mains' strongest lines (50 to 300 Hz) well inside its
// main lobe, where the mean follows them closely and so takes them away.
constexpr double high_pass_window_s = 2e-3;

struct high_pass {
    std::size_t half = 0;       // samples either side of the centre
    std::vector<float> history; // the last window's samples (2 * half + 1)
    std::size_t skip = 0;       // centres still to come that are before the first sample
};

// For a recording at `rate`.
void high_pass_start(high_pass& h, double rate);
// Appends one sample out for each one in, `half` of them behind until the end.
void high_pass_take(high_pass& h, const float* in, std::size_t n, std::vector<float>& out);
// The recording ended: the last samples.
void high_pass_end(high_pass& h, std::vector<float>& out);
