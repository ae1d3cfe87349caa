// A sound recording of a tape decoded as a capture is: the sound through the model of
// the Oric's tape input (audio/), its level changes into waves (tape/recording_waves.h),
// the waves as a pulse image streamed into the decoder. The report's times are the
// recording's own, so that a spot can be found in an audio editor. Streaming: memory
// does not grow with the recording's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/recording.h"
#include "tape/decode.h"
#include "tape/recording_waves.h"

struct recording_facts {
    double rate = 0;
    int channels = 0;
    recording_channel channel = recording_channel::left;
    bool channel_chosen = false; // the stronger tape signal of the two, not asked for
    wave_polarity polarity = wave_polarity::unknown;
    double speed = 1;            // the deck's, from the short waves
    double seconds = 0;          // the recording's length
    std::uint64_t waves = 0;
    std::string short_by;        // cut short: what its header claims beyond the file
};

enum class recording_result { decoded, unreadable, no_signal };

// Decodes the recording at `path`: `channel` when `channel_given`, else the channel with
// the stronger tape signal. unreadable: `why` says why (libsndfile's reason or ours).
recording_result decode_recording(const std::string& path, recording_channel channel, bool channel_given,
                                  tape_report& report, recording_facts& facts, std::string& why);

// A time in the recording as an audio editor shows it: mm:ss.sss (h:mm:ss.sss past an hour).
std::string recording_time(double seconds);

// One line on the recording for the report: rate, channel, polarity, speed.
void print_recording_facts(const recording_facts& facts, std::FILE* out);
