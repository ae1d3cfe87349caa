#include "tape/sources/recording_decode.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/tape_input.h"
#include "image/pulses.h"
#include "audio/upsample.h"

namespace {

constexpr std::size_t block_frames = 1 << 13;

// Image bits to recording time: a line through the waves' first edges, broken only
// where it would miss one by more than a tolerance (speed, wow, a silence), so that it
// stays small on any recording. Should it grow past its cap, every other break goes
// and the tolerance doubles.
struct time_map {
    struct point {
        std::uint64_t bit;
        double seconds;
    };
    std::vector<point> breaks;
    double tolerance = 0.25e-3;
    static constexpr std::size_t cap = 1 << 18;
    point last{0, 0};
    double slope_low = -1e300, slope_high = 1e300; // seconds per bit that keep every point in
    bool any = false;

    void add(std::uint64_t bit, double seconds)
    {
        if (!any) {
            breaks.push_back({bit, seconds});
            any = true;
            last = {bit, seconds};
            return;
        }
        const point& from = breaks.back();
        const double span = static_cast<double>(bit - from.bit);
        if (span <= 0)
            return;
        const double low = (seconds - tolerance - from.seconds) / span;
        const double high = (seconds + tolerance - from.seconds) / span;
        if (std::max(low, slope_low) > std::min(high, slope_high)) {
            // No line from the last break holds this point too: break at the one before.
            breaks.push_back(last);
            if (breaks.size() >= cap)
                thin();
            const point& again = breaks.back();
            const double s = static_cast<double>(bit - again.bit);
            slope_low = s > 0 ? (seconds - tolerance - again.seconds) / s : -1e300;
            slope_high = s > 0 ? (seconds + tolerance - again.seconds) / s : 1e300;
        } else {
            slope_low = std::max(low, slope_low);
            slope_high = std::min(high, slope_high);
        }
        last = {bit, seconds};
    }

    void thin()
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < breaks.size(); i += 2)
            breaks[kept++] = breaks[i];
        if (breaks.size() % 2 == 0)
            breaks[kept++] = breaks.back();
        breaks.resize(kept);
        tolerance *= 2;
    }

    void finish()
    {
        if (any && (breaks.back().bit != last.bit))
            breaks.push_back(last);
    }

    double at(std::uint64_t bit) const
    {
        if (breaks.empty())
            return static_cast<double>(bit) / image_bits_per_second;
        auto after = std::upper_bound(breaks.begin(), breaks.end(), bit,
                                      [](std::uint64_t b, const point& p) { return b < p.bit; });
        if (after == breaks.begin())
            return breaks.front().seconds;
        const point& a = *(after - 1);
        if (after == breaks.end())
            return a.seconds + static_cast<double>(bit - a.bit) / image_bits_per_second;
        const point& b = *after;
        const double part = static_cast<double>(bit - a.bit) / static_cast<double>(b.bit - a.bit);
        return a.seconds + (b.seconds - a.seconds) * part;
    }
};

} // namespace

// The whole path from samples to image bytes, pulled by the decoder through a stream.
struct recording_stream {
    recording rec;
    upsampler up;
    std::vector<float> upsampled;
    tape_input input;
    wave_reader reader;
    std::vector<float> samples;
    std::vector<double> changes;
    std::vector<recording_wave> waves;
    std::vector<std::uint8_t> bytes; // image bytes ready
    std::size_t bytes_taken = 0;
    pulse_packer packer;
    std::uint64_t image_bits = 0;
    time_map times;
    bool ended = false;
};

namespace {

// The waves as the capture program writes them.
void put_waves(recording_stream& s)
{
    auto put = [&](std::uint8_t byte) { s.bytes.push_back(byte); };
    for (const recording_wave& w : s.waves) {
        s.times.add(s.image_bits, w.seconds);
        s.packer.wave(w.one, put);
        s.image_bits += pulse_length(w.one);
    }
    s.waves.clear();
}

// Reads a block of the recording into waves (s.waves); false at its end, once the last
// ones are in.
bool take_block(recording_stream& s)
{
    const std::size_t got = recording_read(s.rec, s.samples.data(), block_frames);
    s.changes.clear();
    if (s.up.factor == 1) { // the samples as they are
        tape_input_take(s.input, s.samples.data(), got, s.changes);
    } else {
        s.upsampled.clear();
        if (got == 0)
            upsampler_end(s.up, s.upsampled);
        else
            upsampler_take(s.up, s.samples.data(), got, s.upsampled);
        tape_input_take(s.input, s.upsampled.data(), s.upsampled.size(), s.changes);
    }
    wave_reader_take(s.reader, s.changes.data(), s.changes.size(), s.waves);
    if (got == 0)
        wave_reader_end(s.reader, s.waves);
    return got != 0;
}

// Reads a block of the recording through to image bytes; at its end, the last ones.
void pump(recording_stream& s)
{
    const bool more = take_block(s);
    put_waves(s);
    if (!more) {
        s.packer.complete(1, [&](std::uint8_t byte) { s.bytes.push_back(byte); }); // as the writer completes it
        s.times.finish();
        s.ended = true;
    }
}

ssize_t read_image(void* cookie, char* buf, std::size_t size)
{
    recording_stream& s = *static_cast<recording_stream*>(cookie);
    while (s.bytes.size() - s.bytes_taken < size && !s.ended) {
        if (s.bytes_taken > 0) {
            s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.bytes_taken));
            s.bytes_taken = 0;
        }
        pump(s);
    }
    const std::size_t n = std::min(size, s.bytes.size() - s.bytes_taken);
    if (n > 0)
        std::memcpy(buf, s.bytes.data() + s.bytes_taken, n);
    s.bytes_taken += n;
    return static_cast<ssize_t>(n);
}

bool open_stream(recording_stream& s, const std::string& path, recording_channel channel, std::string& why)
{
    if (!recording_open(s.rec, path, channel, why, recording_formats::lossless))
        return false;
    upsampler_start(s.up, s.rec.rate);
    tape_input_start(s.input, s.rec.rate * s.up.factor);
    wave_reader_start(s.reader);
    s.samples.resize(block_frames);
    return true;
}

// How much tape signal a channel holds: its waves, read until one channel has shown
// plenty.
constexpr std::uint64_t enough_waves = 20000;

std::uint64_t tape_waves_in(const std::string& path, recording_channel channel)
{
    recording_stream s;
    std::string why;
    if (!open_stream(s, path, channel, why))
        return 0;
    // The waves only: no image, no times.
    while (s.reader.waves < enough_waves && take_block(s))
        s.waves.clear();
    recording_close(s.rec);
    return s.reader.waves;
}

void retime(tape_report& report, const time_map& times, double length)
{
    for (found_file& f : report.files) {
        f.seconds = times.at(f.first_bit);
        f.sync_seconds = times.at(f.sync_bit);
        for (damage& d : f.damages)
            d.seconds = times.at(d.image_bit);
    }
    for (stray& s : report.strays)
        s.seconds = times.at(s.image_bit);
    report.tape_seconds = length;
    report.recording_times = true;
}

} // namespace

bool recording_image_open(recording_image& r, const std::string& path, recording_channel channel, bool channel_given,
                          std::string& why)
{
    recording_image_close(r);
    recording_facts facts;
    {
        recording probe;
        if (!recording_open(probe, path, channel, why, recording_formats::lossless))
            return false;
        facts.channels = probe.channels;
        recording_close(probe);
    }
    if (!channel_given && facts.channels > 1) {
        const std::uint64_t left = tape_waves_in(path, recording_channel::left);
        const std::uint64_t right = tape_waves_in(path, recording_channel::right);
        channel = right > left ? recording_channel::right : recording_channel::left;
        facts.channel_chosen = true;
    }
    auto s = std::make_unique<recording_stream>();
    if (!open_stream(*s, path, channel, why))
        return false;
    facts.rate = s->rec.rate;
    facts.channel = channel;
    facts.short_by = s->rec.short_by;
    facts.seconds = static_cast<double>(s->rec.frames) / s->rec.rate;
    cookie_io_functions_t io = {};
    io.read = read_image;
    r.stream = fopencookie(s.get(), "r", io);
    if (r.stream == nullptr) {
        recording_close(s->rec);
        why = std::strerror(errno);
        return false;
    }
    r.facts = facts;
    r.state = s.release();
    return true;
}

bool recording_image_found(recording_image& r)
{
    const recording_stream& s = *r.state;
    r.facts.polarity = s.reader.polarity;
    r.facts.speed = wave_reader_speed(s.reader);
    r.facts.waves = s.reader.waves;
    r.facts.peak = s.rec.peak;
    return s.reader.signal_found;
}

void recording_image_retime(const recording_image& r, tape_report& report)
{
    retime(report, r.state->times, r.facts.seconds);
}

void recording_image_close(recording_image& r)
{
    if (r.stream != nullptr)
        std::fclose(r.stream);
    r.stream = nullptr;
    if (r.state != nullptr)
        recording_close(r.state->rec);
    delete r.state;
    r.state = nullptr;
}

recording_image::~recording_image()
{
    recording_image_close(*this);
}

recording_result decode_recording(const std::string& path, recording_channel channel, bool channel_given,
                                  tape_report& report, recording_facts& facts, std::string& why)
{
    recording_image r;
    if (!recording_image_open(r, path, channel, channel_given, why)) {
        facts = recording_facts{};
        return recording_result::unreadable;
    }
    bool read_failed = false;
    report = decode_tape_stream(r.stream, read_failed);
    const bool found = recording_image_found(r);
    if (found)
        recording_image_retime(r, report);
    facts = r.facts;
    recording_image_close(r);
    return found ? recording_result::decoded : recording_result::no_signal;
}
