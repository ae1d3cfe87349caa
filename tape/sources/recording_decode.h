// A sound recording of a tape as the decoder's source: one channel of it through the
// recording route (recording_route.h), each wave handed to the decoder as it is found,
// at the sample where it begins. The report's positions are the recording's samples at
// its own rate, and its times the recording's own, so that a spot can be found in an
// audio editor. Streaming: memory does not grow with the recording's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "tape/decoder/decode.h"
#include "tape/sources/recording_route.h"

struct recording_facts {
    double rate = 0;
    int channels = 0;
    recording_channel channel = recording_left;
    bool channel_chosen = false; // the strongest tape signal of them all, not asked for
    wave_polarity polarity = wave_polarity::unknown;
    double speed = 1;            // the deck's, from the short waves
    double seconds = 0;          // the recording's length, as read
    std::uint64_t waves = 0;
    float peak = 0;              // the loudest sample of the channel read, full scale 1
    std::uint64_t bad_samples = 0;   // NaN or Inf, each played as the sample before it
    std::vector<double> bad_seconds; // where the first few are
    std::string short_by;        // cut short: what its header claims beyond the file
};

enum class recording_result { decoded, unreadable, no_signal };

// The whole path from a recording's samples to its waves.
struct recording_source {
    recording rec;
    recording_route route;
    std::vector<float> samples;
    recording_facts facts; // polarity, speed, waves and peak once read through

    recording_source() = default;
    recording_source(const recording_source&) = delete;
    recording_source& operator=(const recording_source&) = delete;
    ~recording_source(); // closed, as recording_source_close does
};

// Opens the recording at `path`: `channel` when `channel_given`, else the channel with
// the strongest tape signal (channel_probe.h). False with why (libsndfile's reason or
// ours).
bool recording_source_open(recording_source& s, const std::string& path, recording_channel channel,
                           bool channel_given, std::string& why);
// The clock of its positions: samples at its own rate.
source_clock recording_clock(double rate);
// Reads on to the next waves found (appended to `waves`); false at the recording's end,
// once the last ones are in. Then `facts` are complete.
bool recording_source_take(recording_source& s, std::vector<recording_wave>& waves);
// A wave's position: the sample of the recording where it begins.
std::uint64_t recording_sample(const recording_source& s, const recording_wave& w);
// Once read through: whether a tape's signal was found.
bool recording_source_found(const recording_source& s);
void recording_source_close(recording_source& s);

// An opened recording read through: its report (positions in samples), and whether a
// tape's signal was in it.
bool decode_recording_source(recording_source& s, tape_report& report);
// The pulse image a capture of the tape would be, from the same waves (wav).
bool recording_pulse_image(recording_source& s, std::vector<std::uint8_t>& image);

// All of it at once: the recording at `path` decoded. unreadable: `why` says why.
recording_result decode_recording(const std::string& path, recording_channel channel, bool channel_given,
                                  tape_report& report, recording_facts& facts, std::string& why);
