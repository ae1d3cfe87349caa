// A sound recording of a tape, read with libsndfile: any WAV it reads (PCM 8-bit
// unsigned, 16, 24 and 32-bit signed, 32-bit float, WAVE_FORMAT_EXTENSIBLE, RF64...),
// and on request FLAC or AIFF, at 8 to 192 kHz, one channel of it or the mix of all, as
// samples of full scale 1.0, a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class recording_channel { left, right, mix };

constexpr double recording_lowest_rate = 8000;
constexpr double recording_highest_rate = 192000;

struct recording {
    void* file = nullptr; // libsndfile's SNDFILE
    double rate = 0;
    int channels = 0;
    std::int64_t frames = 0; // as far as the file goes
    recording_channel channel = recording_channel::left;
    // When the header claims more audio than the file holds: what it claims, in bytes
    // and in what the file holds (libsndfile plays what there is).
    std::string short_by;
    float peak = 0; // the loudest sample read so far, full scale 1
    std::vector<float> frame_buffer; // the frames of more than one channel, before the pick
};

// WAV alone (what the virtual deck plays), or FLAC and AIFF too (what morvane-image reads).
enum class recording_formats { wav, lossless };

// Opens the recording; false with why it cannot be played: "not a WAV file" ("not a WAV,
// FLAC or AIFF file"), libsndfile's own reason, "no audio in it", or a rate out of range.
bool recording_open(recording& r, const std::string& path, recording_channel channel, std::string& why,
                    recording_formats formats = recording_formats::wav);
// Up to n samples of the chosen channel (the peak follows them); 0 at the end.
std::size_t recording_read(recording& r, float* out, std::size_t n);
// Back to its first sample, to be read again (a channel at a time); false with why.
bool recording_rewind(recording& r, std::string& why);
void recording_close(recording& r);
