/*
 * Reads sound files through libsndfile and hands out one channel, or the mean of all, as floats.
 * recording_open checks format, length, rate and channel before the struct takes the handle, which
 * recording_close gives back. Both ways of reading go through read_frames, which moves frames_read
 * on and notices audio that ends early. recording_read then picks the channel, replaces NaN and
 * Inf and follows the peak, in that order, while recording_pick works on what
 * recording_read_frames last left in frame_buffer.
 */
#include "audio/recording.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/peak.h"

namespace {

SNDFILE* handle(const recording& r)
{
    return static_cast<SNDFILE*>(r.file);
}

// libsndfile plays an audio chunk cut short (a WAV's data, an AIFF's SSND) as far as it
// goes, and says so in its log only: "data : 20000 (should be 5000)".
std::string claimed_beyond_the_file(SNDFILE* file)
{
    // Zeroed and filled one byte short, so the log ends in a NUL however long it is.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    // strchr leaves `line` on the newline, which the body steps over first; the first line has
    // none to skip.
    for (const char* line = log; line != nullptr && *line != '\0'; line = std::strchr(line, '\n')) {
        line += *line == '\n';
        long long claimed = 0, holds = 0;
        if (std::sscanf(line, " data : %lld (should be %lld)", &claimed, &holds) == 2 ||
            std::sscanf(line, " SSND : %lld (should be %lld)", &claimed, &holds) == 2)
            return "its header claims " + std::to_string(claimed) + " bytes of audio, the file holds " + std::to_string(holds);
    }
    return "";
}

// Any other format (FLAC) is played to where its audio ends, whatever its header claims:
// fewer frames than it claims, once read to the end, is a file cut short or a header
// that is wrong.
void claimed_beyond_the_end(recording& r)
{
    // A reason already found in the log at opening is kept.
    if (r.frames_read < r.frames && r.short_by.empty())
        r.short_by = "its header claims " + std::to_string(r.frames) + " samples, the file holds " +
                     std::to_string(r.frames_read);
}

// A channel asked for that the recording lacks, and the ones it has.
std::string channel_missing(recording_channel channel, int channels)
{
    const std::string has = channels == 1 ? "1, left or mix" : channels == 2 ? "1, 2, left, right or mix"
                                                             : "1 to " + std::to_string(channels) + " or mix";
    // Channels count from 0 inside and from 1 in the message: channel 2 of a stereo file gives "it
    // has 2 channels, and no channel 3: --channel takes 1, 2, left, right or mix".
    return "it has " + std::to_string(channels) + (channels == 1 ? " channel" : " channels") + ", and no channel " +
           std::to_string(channel + 1) + ": --channel takes " + has;
}

} // namespace

bool parse_recording_channel(const std::string& text, recording_channel& channel)
{
    if (text == "left" || text == "right" || text == "mix") {
        channel = text == "left" ? recording_left : text == "right" ? recording_right : recording_mix;
        return true;
    }
    // A number from 1, as people write one: digits only, a few of them.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1)
        return false;
    // Five digits at most, so stoi cannot overflow an int; "3" becomes channel 2, and "0" was
    // refused. `channel` is written only on success.
    channel = std::stoi(text) - 1;
    return true;
}

std::string recording_channel_text(recording_channel channel, int channels)
{
    // Tested before the mix, so the mix of a single channel reads "mono" too.
    if (channels == 1)
        return "mono";
    if (channel == recording_mix)
        return channels == 2 ? "both channels mixed" : std::to_string(channels) + " channels mixed";
    if (channels == 2)
        return channel == recording_left ? "the left channel" : "the right channel";
    return "channel " + std::to_string(channel + 1) + " of " + std::to_string(channels);
}

std::string recording_channel_word(recording_channel channel, int channels)
{
    if (channel == recording_mix)
        return "mix";
    if (channels <= 2)
        return channel == recording_left ? "left" : "right";
    // Counted from 1 so that parse_recording_channel gives the same channel back: 2 becomes "3",
    // and "3" is read as 2.
    return std::to_string(channel + 1);
}

bool recording_open(recording& r, const std::string& path, recording_channel channel, std::string& why,
                    recording_formats formats)
{
    // r must hold no open file here: its handle is overwritten, not closed.
    r = recording{};
    const bool lossless = formats == recording_formats::lossless;
    const char* not_one = lossless ? "not a WAV, FLAC or AIFF file" : "not a WAV file";
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        const int error = sf_error(nullptr);
        why = error == SF_ERR_UNRECOGNISED_FORMAT ? not_one : sf_strerror(nullptr);
        return false;
    }
    // Lossless formats only: a lossy one (MP3, Ogg) smears the edges a tape is read by.
    const int type = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
    if (!wav && !(lossless && (type == SF_FORMAT_FLAC || type == SF_FORMAT_AIFF))) {
        sf_close(file);
        why = not_one;
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0) {
        sf_close(file);
        why = "no audio in it";
        return false;
    }
    if (info.samplerate < recording_lowest_rate || info.samplerate > recording_highest_rate) {
        sf_close(file);
        why = "a rate of " + std::to_string(info.samplerate) + " Hz: it plays 8000 to 192000 Hz";
        return false;
    }
    // The mix is -1, so it is let through before the range test that would refuse it.
    if (channel != recording_mix && (channel < 0 || channel >= info.channels)) {
        sf_close(file);
        why = channel_missing(channel, info.channels);
        return false;
    }
    // Each refusal after the open has closed the file itself and left r empty; from here r owns
    // the handle.
    r.file = file;
    r.rate = info.samplerate;
    r.channels = info.channels;
    r.frames = info.frames;
    r.channel = channel;
    r.short_by = claimed_beyond_the_file(file);
    // A 16-bit FLAC is left out and is read as floats by libsndfile.
    r.pcm16 = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && (wav || type == SF_FORMAT_AIFF);
    return true;
}

// The frames are interleaved; n must not exceed the count recording_read_frames returned.
void recording_pick(const recording& r, recording_channel channel, std::size_t n, float* out)
{
    const std::size_t channels = static_cast<std::size_t>(r.channels);
    const float* frames = r.frame_buffer.data();
    if (channel == recording_mix) {
        for (std::size_t i = 0; i < n; ++i) {
            const float* frame = frames + i * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frame[c];
            // The mean and not the sum, so that the mix stays within full scale: 0.5 and -0.25
            // give 0.125.
            out[i] = sum / static_cast<float>(channels);
        }
        return;
    }
    const std::size_t pick = static_cast<std::size_t>(channel);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = frames[i * channels + pick];
}

void replace_bad_samples(bad_samples& bad, float* samples, std::size_t n, std::int64_t first)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(samples[i])) {
            bad.last_good = samples[i];
            continue;
        }
        // last_good outlives the call, so a bad sample that starts a piece takes the last one of
        // the piece before, or 0 at the recording's start.
        samples[i] = bad.last_good;
        if (bad.frames.size() < recording_bad_frames_kept)
            bad.frames.push_back(first + static_cast<std::int64_t>(i));
        ++bad.count;
    }
}

namespace {

// Up to n frames into `out`, counted; at the end, whether the header claimed more.
std::size_t read_frames(recording& r, float* out, std::size_t n)
{
    if (r.file == nullptr)
        return 0;
    sf_count_t got = 0;
    if (r.pcm16) {
        const std::size_t values = n * static_cast<std::size_t>(r.channels);
        if (r.pcm16_buffer.size() < values)
            r.pcm16_buffer.resize(values);
        const short* in = r.pcm16_buffer.data();
        got = sf_readf_short(handle(r), r.pcm16_buffer.data(), static_cast<sf_count_t>(n));
        const std::size_t got_values = got > 0 ? static_cast<std::size_t>(got) * static_cast<std::size_t>(r.channels) : 0;
        for (std::size_t i = 0; i < got_values; ++i)
            out[i] = static_cast<float>(in[i]) * (1.0f / 32768);
    } else {
        got = sf_readf_float(handle(r), out, static_cast<sf_count_t>(n));
    }
    const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) : 0;
    r.frames_read += static_cast<std::int64_t>(frames);
    if (frames < n)
        claimed_beyond_the_end(r);
    return frames;
}

} // namespace

std::size_t recording_read_frames(recording& r, std::size_t n)
{
    r.frame_buffer.resize(n * static_cast<std::size_t>(r.channels));
    return read_frames(r, r.frame_buffer.data(), n);
}

std::size_t recording_read(recording& r, float* out, std::size_t n)
{
    // Taken before the read moves frames_read: after 4096 frames, a bad sample at index 10 is
    // named as frame 4106.
    const std::int64_t first = r.frames_read;
    std::size_t frames = 0;
    if (r.channels == 1) { // the one channel, straight in
        frames = read_frames(r, out, n);
    } else {
        frames = recording_read_frames(r, n);
        recording_pick(r, r.channel, frames, out);
    }
    // Must come before the peak, as loudest expects no NaN. The quick scan spares most work when a
    // piece has no bad sample.
    if (!r.pcm16 && any_bad(out, frames))
        replace_bad_samples(r.bad, out, frames, first);
    r.peak = std::max(r.peak, loudest(out, frames));
    // replace_bad_samples runs only on pieces with a bad sample, so the others hand on their last
    // sample here.
    if (frames > 0)
        r.bad.last_good = out[frames - 1];
    return frames;
}

bool recording_rewind(recording& r, std::string& why)
{
    if (r.file != nullptr && sf_seek(handle(r), 0, SEEK_SET) == 0) {
        // The channel, the rate and short_by stay as they were.
        r.peak = 0;
        r.bad = bad_samples{};
        r.frames_read = 0;
        return true;
    }
    why = std::string("cannot go back to its start: ") + sf_strerror(handle(r));
    return false;
}

void recording_close(recording& r)
{
    if (r.file != nullptr)
        sf_close(handle(r));
    // A null handle makes a second close do nothing and a later read return 0 frames.
    r.file = nullptr;
}
