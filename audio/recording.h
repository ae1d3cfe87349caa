// A sound recording of a tape, read with libsndfile: any WAV it reads (PCM 8-bit
// unsigned, 16, 24 and 32-bit signed, 32-bit float, WAVE_FORMAT_EXTENSIBLE, RF64...),
// and on request FLAC or AIFF, at 8 to 192 kHz, with any number of channels, one channel
// of it or the mix of all, as samples of full scale 1.0, a piece at a time; or every
// channel of each frame at once, for the channels to be weighed side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The channel read: one of the recording's, counted from 0 (a stereo pair's left is 0,
// its right 1), or the mix of them all.
using recording_channel = int;
constexpr recording_channel recording_left = 0, recording_right = 1, recording_mix = -1;

// A channel as a user names one: left, right, mix, or its number from 1; false for
// anything else.
bool parse_recording_channel(const std::string& text, recording_channel& channel);
// As messages name it, in a recording of `channels`: "mono", "the left channel", "the
// right channel", "channel 3 of 8", "both channels mixed", "8 channels mixed".
std::string recording_channel_text(recording_channel channel, int channels);
// As --channel takes it back: "left", "right" or "mix" in a stereo or mono recording,
// else its number from 1.
std::string recording_channel_word(recording_channel channel, int channels);

// The samples no sound gives (NaN, Inf: a float recording broken in its making), each
// played as the sample before it: a click at most, where a NaN in the filters would
// silence the rest of the recording. Counted, with the frames of the first few.
struct bad_samples {
    std::uint64_t count = 0;
    std::vector<std::int64_t> frames;
    float last_good = 0; // the sample a bad one is played as
};

// The bad samples whose frames are kept, to be named.
constexpr std::size_t recording_bad_frames_kept = 8;

// Replaces the bad samples of a run of one channel, whose first is frame `first`.
void replace_bad_samples(bad_samples& bad, float* samples, std::size_t n, std::int64_t first);

constexpr double recording_lowest_rate = 8000;
constexpr double recording_highest_rate = 192000;

struct recording {
    void* file = nullptr; // libsndfile's SNDFILE
    double rate = 0;
    int channels = 0;
    std::int64_t frames = 0; // as its header claims them: the file may hold fewer
    recording_channel channel = recording_left;
    // When the header claims more audio than the file holds: what it claims against what
    // the file holds (libsndfile plays what there is). Of a WAV's or an AIFF's audio
    // chunk, known once it is open; of any other, once it is read to its end.
    std::string short_by;
    // Read so far, of the chosen channel: the loudest sample (full scale 1), and the
    // bad samples.
    float peak = 0;
    bad_samples bad;
    std::int64_t frames_read = 0;
    std::vector<float> frame_buffer; // the frames of more than one channel, before the pick
    // 16-bit PCM in a WAV or an AIFF: read as it is stored and made floats here, in one
    // pass that vectorises (libsndfile's own is a sample at a time), with the same
    // values (a 16-bit sample over 32768 is exact in a float). No NaN or Inf in it.
    bool pcm16 = false;
    std::vector<short> pcm16_buffer;
};

// WAV alone (what the virtual deck plays), or FLAC and AIFF too (what morvane-image reads).
enum class recording_formats { wav, lossless };

// Opens the recording; false with why it cannot be played: "not a WAV file" ("not a WAV,
// FLAC or AIFF file"), libsndfile's own reason, "no audio in it", a rate out of range, or
// a channel it does not have.
bool recording_open(recording& r, const std::string& path, recording_channel channel, std::string& why,
                    recording_formats formats = recording_formats::wav);
// Up to n samples of the chosen channel, a NaN or Inf as the sample before it (the peak
// and the bad samples follow them); 0 at the end. frames_read, once at the end, is the
// recording's length.
std::size_t recording_read(recording& r, float* out, std::size_t n);
// Up to n frames, every channel of each, into r.frame_buffer (as libsndfile gives them,
// NaN and Inf too: each channel's are its own to replace); 0 at the end. frames_read
// counts them, but the peak and the bad samples are of recording_read's alone.
std::size_t recording_read_frames(recording& r, std::size_t n);
// Channel `channel` of the frames just read by recording_read_frames, or their mix.
void recording_pick(const recording& r, recording_channel channel, std::size_t frames, float* out);
// Back to its first sample, to be read again, what was read so far forgotten; false with
// why.
bool recording_rewind(recording& r, std::string& why);
void recording_close(recording& r);
