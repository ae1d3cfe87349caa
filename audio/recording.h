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
    std::int64_t frames = 0; // as its header claims them: the file may hold fewer
    recording_channel channel = recording_channel::left;
    // When the header claims more audio than the file holds: what it claims against what
    // the file holds (libsndfile plays what there is). Of a WAV's or an AIFF's audio
    // chunk, known once it is open; of any other, once it is read to its end.
    std::string short_by;
    // Read so far, of the chosen channel: the loudest sample (full scale 1), and the
    // samples no sound gives (NaN, Inf: a float recording broken in its making), each
    // played as the sample before it, with the frames of the first few.
    float peak = 0;
    std::uint64_t bad_samples = 0;
    std::vector<std::int64_t> bad_frames;
    std::int64_t frames_read = 0;
    float last_good = 0;            // the sample a bad one is played as
    std::vector<float> frame_buffer; // the frames of more than one channel, before the pick
};

// The bad samples whose frames are kept, to be named.
constexpr std::size_t recording_bad_frames_kept = 8;

// WAV alone (what the virtual deck plays), or FLAC and AIFF too (what morvane-image reads).
enum class recording_formats { wav, lossless };

// Opens the recording; false with why it cannot be played: "not a WAV file" ("not a WAV,
// FLAC or AIFF file"), libsndfile's own reason, "no audio in it", or a rate out of range.
bool recording_open(recording& r, const std::string& path, recording_channel channel, std::string& why,
                    recording_formats formats = recording_formats::wav);
// Up to n samples of the chosen channel, a NaN or Inf as the sample before it (the peak
// and the bad samples follow them); 0 at the end. frames_read, once at the end, is the
// recording's length.
std::size_t recording_read(recording& r, float* out, std::size_t n);
// Back to its first sample, to be read again (a channel at a time), what was read so far
// forgotten; false with why.
bool recording_rewind(recording& r, std::string& why);
void recording_close(recording& r);
