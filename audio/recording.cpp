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
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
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
    if (r.frames_read < r.frames && r.short_by.empty())
        r.short_by = "its header claims " + std::to_string(r.frames) + " samples, the file holds " +
                     std::to_string(r.frames_read);
}

} // namespace

bool recording_open(recording& r, const std::string& path, recording_channel channel, std::string& why,
                    recording_formats formats)
{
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
    r.file = file;
    r.rate = info.samplerate;
    r.channels = info.channels;
    r.frames = info.frames;
    r.channel = channel;
    r.short_by = claimed_beyond_the_file(file);
    return true;
}

namespace {

// The frames' chosen channel, or their mix, into `out`.
void pick_channel(const recording& r, const float* frames, std::size_t n, float* out)
{
    const std::size_t channels = static_cast<std::size_t>(r.channels);
    if (r.channel == recording_channel::mix) {
        for (std::size_t i = 0; i < n; ++i) {
            const float* frame = frames + i * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frame[c];
            out[i] = sum / static_cast<float>(channels);
        }
        return;
    }
    const std::size_t pick = r.channel == recording_channel::right ? 1 : 0;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = frames[i * channels + pick];
}

// Each NaN or Inf played as the sample before it: a click at most, where a NaN in the
// filters would silence the rest of the recording.
void replace_bad(recording& r, float* samples, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(samples[i])) {
            r.last_good = samples[i];
            continue;
        }
        samples[i] = r.last_good;
        if (r.bad_frames.size() < recording_bad_frames_kept)
            r.bad_frames.push_back(r.frames_read + static_cast<std::int64_t>(i));
        ++r.bad_samples;
    }
}

} // namespace

std::size_t recording_read(recording& r, float* out, std::size_t n)
{
    if (r.file == nullptr)
        return 0;
    sf_count_t got = 0;
    if (r.channels == 1) { // whichever was asked for: the one channel, straight in
        got = sf_readf_float(handle(r), out, static_cast<sf_count_t>(n));
    } else {
        r.frame_buffer.resize(n * static_cast<std::size_t>(r.channels));
        got = sf_readf_float(handle(r), r.frame_buffer.data(), static_cast<sf_count_t>(n));
    }
    const std::size_t frames = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (r.channels > 1)
        pick_channel(r, r.frame_buffer.data(), frames, out);
    if (any_bad(out, frames))
        replace_bad(r, out, frames);
    r.peak = std::max(r.peak, loudest(out, frames));
    if (frames > 0)
        r.last_good = out[frames - 1];
    r.frames_read += static_cast<std::int64_t>(frames);
    if (frames < n)
        claimed_beyond_the_end(r);
    return frames;
}

bool recording_rewind(recording& r, std::string& why)
{
    if (r.file != nullptr && sf_seek(handle(r), 0, SEEK_SET) == 0) {
        r.peak = 0;
        r.bad_samples = 0;
        r.bad_frames.clear();
        r.frames_read = 0;
        r.last_good = 0;
        return true;
    }
    why = std::string("cannot go back to its start: ") + sf_strerror(handle(r));
    return false;
}

void recording_close(recording& r)
{
    if (r.file != nullptr)
        sf_close(handle(r));
    r.file = nullptr;
}
