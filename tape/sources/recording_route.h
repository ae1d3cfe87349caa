// The recording route of one channel: its samples, their hum taken away and their level
// followed (audio/high_pass.h, audio/level_follower.h), taken up to a rate the input
// reads edges at (audio/upsample.h), through the model of the Oric's tape input
// (audio/tape_input.h), its level changes into waves (recording_waves.h).
#pragma once

#include <cstddef>
#include <vector>

#include "audio/high_pass.h"
#include "audio/level_follower.h"
#include "audio/tape_input.h"
#include "audio/upsample.h"
#include "tape/sources/recording_waves.h"

struct recording_route {
    high_pass hum_cut;
    level_follower level;
    upsampler up;
    tape_input input;
    wave_reader reader;
    std::vector<float> heard, upsampled;
    std::vector<double> changes;
};

// At rest, for samples at `rate`.
void recording_route_start(recording_route& route, double rate);
// Takes n samples (n = 0: the recording has ended) and appends the waves found to `waves`.
void recording_route_take(recording_route& route, const float* samples, std::size_t n,
                          std::vector<recording_wave>& waves);
