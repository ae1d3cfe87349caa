// The recording route's second stage, ahead of the model of the Oric's input: a quiet or
// fading tape brought up to a level that input reads as well as its nominal one. The
// level is the loudest sample of each piece of the recording, taken at once when it
// rises and let fall slowly; the gain is the level wanted over it, changing smoothly
// across each piece. Never below 1, so that a tape that loud or louder reads as it did;
// never above the most below, so that a silence stays one.
#pragma once

#include <cstddef>

#include "audio/tape_input.h"

// The level wanted: half the nominal (-12 dBFS), where the input's hysteresis is 8 % of
// the signal, a tape that loud reads as one at its level does.
constexpr double level_wanted = tape_nominal_amplitude / 2;
// A piece: 1 ms, a few of a tape's waves, so that one piece always holds a wave's peak.
constexpr double level_piece_s = 1e-3;
// How fast the level is let fall: by e (8.7 dB) in 0.4 s. A fading tape falls far more
// slowly; a dropout of tens of milliseconds is not followed, and stays what it was on
// the tape (its waves lost, as the Oric would lose them); a click lowers the gain for
// a moment only.
constexpr double level_fall_s = 0.4;
// The most gain, 40 dB: a tape peaking at -52 dBFS read as one at -12 dBFS, and a 16-bit
// recording's own noise (a few steps of 1/32768) still far below the input's
// hysteresis (2 % of full scale).
constexpr double level_most_gain = 100;

struct level_follower {
    std::size_t piece = 1; // samples
    double keep = 1;       // the level's part kept from one piece to the next, falling
    double level = 0;      // the loudest of late, full scale 1
    double gain = 0;       // at the end of the last piece (0 before the first)
};

// For a recording at `rate`.
void level_follower_start(level_follower& f, double rate);
// The samples at the gain their level asks for, in place.
void level_follower_take(level_follower& f, float* samples, std::size_t n);
