// Which of a recording's channels holds the tape, all of them weighed in one read of the
// file: each channel through a recording route of its own (recording_route.h), side by
// side, until one of them has shown plenty of tape waves, or to the end. A channel's
// weight is its tape waves: hiss, hum and music make few of them, however loud.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/recording.h"

struct channel_signal {
    recording_channel channel = recording_left;
    std::uint64_t waves = 0; // tape waves read in it
    bool found = false;      // a tape's signal in it
};

// Each of `channels` weighed, the recording read from its start and left at its start
// again; false with why when it cannot go back.
bool probe_channels(recording& r, std::vector<channel_signal>& channels, std::string& why);
// Every channel of the recording weighed: the one with the strongest tape signal (the
// first of equals; the first channel when none has any).
bool strongest_channel(recording& r, channel_signal& strongest, std::string& why);
// Why a channel not asked for is the one read: "the stronger tape signal" of two, else
// "the strongest tape signal".
const char* strongest_channel_reason(int channels);
