// The Oric's tape input as a model: the sound from the deck (samples, full scale 1.0)
// through the input's AC coupling and band limit into a comparator with hysteresis,
// whose output is the level on the VIA's CB1. Each figure is written once, below, with
// where it comes from. The times of the level's changes come out to a fraction of a
// sample (the crossing between two samples, interpolated), so that a low sample rate
// does not quantise the edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Assumed: no measurement of a real input stage was at hand. A coupling capacitor into
// the input's resistance gives a high-pass of some tens of hertz; a cut-off this high
// makes the uneven waves of a tape (a 0 is high a third of its time, low two thirds)
// move their edges, as a real machine's input does with them.
constexpr double tape_input_coupling_hz = 30;
// Assumed: the input's band limit, two poles above the tape's 2.4 kHz. Lower, it keeps
// more of a hissing tape's noise out (at 10 kHz, white noise 12 dB below the signal
// still makes a false edge now and then); higher, the edges of the uneven waves move
// less. At a sample rate under three times this, the poles sit at a third of the rate
// instead, where they still smooth what the sampling left (a fast tape recorded at 8 kHz
// still reads).
constexpr double tape_input_band_hz = 6000;
// Assumed: the comparator's hysteresis, either side of the coupled signal's zero, as a
// fraction of full scale (about -34 dBFS).
constexpr double tape_input_hysteresis = 0.02;
// Assumed: a tape at its nominal level, as a line-out plays it, peaks at half of full
// scale; the deck's faults are measured against it.
constexpr double tape_nominal_amplitude = 0.5;

struct tape_input {
    double rate = 44100;
    double seconds_per_sample = 1.0 / 44100;
    // Each pole is y = keep * y + gain * x (keep = 1 - gain), held as y / gain so that a
    // sample is one multiply and one add, s = keep * s + x, and taken two samples a step
    // (s two on = keep^2 * s + (keep * x0 + x1)): one multiply and one add on each chain
    // for both, the rest beside it. The two low-pass poles share one gain; the second
    // is held over its square, the comparator's threshold with it.
    double coupling_gain = 0, coupling_keep = 1;
    double band_gain = 0, band_keep = 1;
    double coupled = 0;          // the high-pass: the slow average it takes away, over its gain
    double band1 = 0, band2 = 0; // the two low-pass poles, over the gain and its square
    double last_out = 0;         // the signal the comparator saw last, as band2
    bool level = false;          // the comparator's output: low before any sound
    std::uint64_t samples = 0;   // samples taken so far
};

// At rest (no signal yet), for sound of this many samples a second.
void tape_input_start(tape_input& input, double rate);
// Takes n samples; appends the time of every change of the level (seconds since the
// first sample taken) to `changes`.
void tape_input_take(tape_input& input, const float* samples, std::size_t n, std::vector<double>& changes);
