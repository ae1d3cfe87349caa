// A sound recording of a tape decoded as a capture is: the sound through the model of
// the Oric's tape input (audio/), its level changes into waves (recording_waves.h),
// the waves as a pulse image streamed into the decoder. The report's times are the
// recording's own, so that a spot can be found in an audio editor. Streaming: memory
// does not grow with the recording's length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/recording.h"
#include "tape/decoder/decode.h"
#include "tape/sources/recording_waves.h"

struct recording_facts {
    double rate = 0;
    int channels = 0;
    recording_channel channel = recording_channel::left;
    bool channel_chosen = false; // the stronger tape signal of the two, not asked for
    wave_polarity polarity = wave_polarity::unknown;
    double speed = 1;            // the deck's, from the short waves
    double seconds = 0;          // the recording's length
    std::uint64_t waves = 0;
    float peak = 0;              // the loudest sample of the channel read, full scale 1
    std::string short_by;        // cut short: what its header claims beyond the file
};

enum class recording_result { decoded, unreadable, no_signal };

struct recording_stream;

// A recording read as the pulse image a capture of it would be, through a stream that
// whatever reads a capture's reads.
struct recording_image {
    std::FILE* stream = nullptr;
    recording_facts facts; // polarity, speed and waves once the stream has been read
    recording_stream* state = nullptr;

    recording_image() = default;
    recording_image(const recording_image&) = delete;
    recording_image& operator=(const recording_image&) = delete;
    ~recording_image(); // closed, as recording_image_close does
};

// Opens the recording at `path`: `channel` when `channel_given`, else the channel with
// the stronger tape signal. False with why (libsndfile's reason or ours).
bool recording_image_open(recording_image& r, const std::string& path, recording_channel channel, bool channel_given,
                          std::string& why);
// Once the stream has been read to its end: whether a tape's signal was found.
bool recording_image_found(recording_image& r);
// The report's times made the recording's own.
void recording_image_retime(const recording_image& r, tape_report& report);
void recording_image_close(recording_image& r);

// All of it at once: the recording at `path` decoded. unreadable: `why` says why.
recording_result decode_recording(const std::string& path, recording_channel channel, bool channel_given,
                                  tape_report& report, recording_facts& facts, std::string& why);
