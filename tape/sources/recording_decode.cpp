/*
 * Turns a recording into waves block by block, and those into a decoder's report or a pulse image.
 * Opening settles the channel, takes the reader's vote on the polarity, then decodes the first
 * stretch once each way to confirm or overrule it. These passes share one recording and one route,
 * so each rewinds the first and restarts the second, and opening does both again at its end. A
 * source is then read through once: the take that finds no more samples fills in the facts, and
 * another read needs a new opening.
 */
#include "tape/sources/recording_decode.h"

#include <algorithm>
#include <cmath>

#include "image/pulses.h"
#include "tape/decoder/waves.h"
#include "tape/sources/channel_probe.h"

namespace {

constexpr std::size_t block_frames = 1 << 13;

// From the start of the recording, on `channel`.
void start(recording_source& s, recording_channel channel)
{
    s.rec.channel = channel;
    recording_route_start(s.route, s.rec.rate);
    s.samples.resize(block_frames);
}

// The polarity from the recording's first stretch, decoded both ways. The reader's vote
// (which half of a wave is the longer) is what a clean tape shows, but phase distortion
// (an old deck's all-pass stages, a head out of true) can reshape the halves until it
// points the wrong way; the decoder then says which way the tape reads.
constexpr double polarity_trial_s = 40;

struct polarity_trial {
    std::size_t whole_files = 0, spots = 0, bytes = 0;

    // Whole files decide first, then fewer spots, then more bytes: 1 whole file with 5 spots beats
    // none with 2. Equal trials give false, which leaves the voted polarity in place.
    bool better_than(const polarity_trial& o) const
    {
        if (whole_files != o.whole_files)
            return whole_files > o.whole_files;
        if (spots != o.spots)
            return spots < o.spots;
        return bytes > o.bytes;
    }
};

std::int64_t trial_frames(const recording_source& s)
{
    // At 44100 samples a second this is 1764000 frames. The loops test it only between blocks, so
    // a pass can run over it by less than one block.
    return static_cast<std::int64_t>(polarity_trial_s * s.rec.rate);
}

// The polarity the reader's vote gives over the first stretch.
wave_polarity voted_polarity(recording_source& s, recording_channel channel)
{
    std::string why;
    if (!recording_rewind(s.rec, why))
        return wave_polarity::rising;
    start(s, channel);
    std::vector<recording_wave> waves;
    while (s.route.reader.polarity == wave_polarity::unknown && s.rec.frames_read < trial_frames(s) &&
           recording_source_take(s, waves))
        waves.clear();
    if (s.route.reader.polarity != wave_polarity::unknown)
        return s.route.reader.polarity;
    // Reached when the stretch ran out before the reader had settled: the side with more votes,
    // rising on a tie. A recording that ends within the stretch was settled by the reader's own
    // end.
    return s.route.reader.votes_falling > s.route.reader.votes_rising ? wave_polarity::falling : wave_polarity::rising;
}

polarity_trial try_polarity(recording_source& s, recording_channel channel, wave_polarity polarity)
{
    polarity_trial t;
    std::string why;
    if (!recording_rewind(s.rec, why))
        return t;
    start(s, channel);
    // Must follow start, which resets the reader to an unknown polarity. Once it is set, the
    // reader makes waves without holding edges for a vote.
    s.route.reader.polarity = polarity;
    decoder::both_formats d(recording_clock(s.rec.rate));
    std::vector<recording_wave> waves;
    for (bool more = true; more && s.rec.frames_read < trial_frames(s);) {
        waves.clear();
        more = recording_source_take(s, waves);
        for (const recording_wave& w : waves)
            d.wave(w.one, recording_sample(s, w), false, w.uncertain, w.noisy);
    }
    const tape_report r = d.finish(static_cast<std::uint64_t>(s.rec.frames_read));
    for (const found_file& f : r.files) {
        t.whole_files += f.damages.empty();
        t.spots += f.damages.size();
        t.bytes += f.file.data.size();
    }
    // Each comparison adds 0 or 1; strays of other kinds do not count against a polarity.
    for (const stray& x : r.strays)
        t.spots += x.kind == stray::leader || x.kind == stray::fragment;
    return t;
}

} // namespace

bool recording_source_open(recording_source& s, const std::string& path, recording_channel channel,
                           bool channel_given, std::string& why)
{
    recording_source_close(s);
    if (!recording_open(s.rec, path, channel, why, recording_formats::lossless))
        return false;
    recording_facts facts;
    facts.channels = s.rec.channels;
    if (!channel_given && facts.channels > 1) {
        channel_signal strongest;
        if (!strongest_channel(s.rec, strongest, why)) {
            recording_close(s.rec);
            return false;
        }
        channel = strongest.channel;
        facts.channel_chosen = true;
    }
    // The vote's polarity, unless the other reads the first stretch better.
    const wave_polarity voted = voted_polarity(s, channel);
    const wave_polarity other = voted == wave_polarity::rising ? wave_polarity::falling : wave_polarity::rising;
    // Each trial rewinds and starts the route afresh, so neither sees what the other left. When
    // the other polarity only equals the voted one, the vote stands.
    const wave_polarity polarity =
        try_polarity(s, channel, other).better_than(try_polarity(s, channel, voted)) ? other : voted;
    if (!recording_rewind(s.rec, why)) {
        recording_close(s.rec);
        return false;
    }
    // The trials left the route's filters and reader in mid-recording; without a fresh start their
    // state would run into the first waves.
    start(s, channel);
    s.route.reader.polarity = polarity;
    facts.rate = s.rec.rate;
    facts.channel = channel;
    s.facts = facts;
    return true;
}

source_clock recording_clock(double rate)
{
    source_clock c;
    c.unit = "sample";
    c.key = "sample";
    c.end_key = "end_sample";
    c.length_key = "samples";
    c.per_second = rate;
    c.nominal_positions = false;
    c.long_stretch = 0;
    c.clock_times = true;
    return c;
}

bool recording_source_take(recording_source& s, std::vector<recording_wave>& waves)
{
    const std::size_t got = recording_read(s.rec, s.samples.data(), block_frames);
    // A read of 0 is passed on as well: it tells the route that the recording has ended. The waves
    // still held come out here, before the facts below are taken from the reader.
    recording_route_take(s.route, s.samples.data(), got, waves);
    if (got != 0)
        return true;
    s.facts.polarity = s.route.reader.polarity;
    s.facts.speed = wave_reader_speed(s.route.reader);
    s.facts.waves = s.route.reader.waves;
    s.facts.peak = s.rec.peak;
    // What was read, not what the header claims.
    s.facts.seconds = static_cast<double>(s.rec.frames_read) / s.rec.rate;
    s.facts.short_by = s.rec.short_by;
    s.facts.bad_samples = s.rec.bad.count;
    s.facts.bad_seconds.clear();
    for (const std::int64_t frame : s.rec.bad.frames)
        s.facts.bad_seconds.push_back(static_cast<double>(frame) / s.rec.rate);
    return false;
}

std::uint64_t recording_sample(const recording_source& s, const recording_wave& w)
{
    // Held at 0 first, since a negative time made unsigned would wrap to a huge position. At 44100
    // samples a second, 0.5 s is sample 22050.
    return static_cast<std::uint64_t>(std::llround(std::max(w.seconds, 0.0) * s.rec.rate));
}

bool recording_source_found(const recording_source& s)
{
    // Set when a run of tape waves is first acquired and kept until the route is started again, so
    // a signal that later fades still counts.
    return s.route.reader.signal_found;
}

void recording_source_close(recording_source& s)
{
    recording_close(s.rec);
}

recording_source::~recording_source()
{
    recording_source_close(*this);
}

namespace {

// The recording read through, each wave handed to take(wave) as it is found.
template <class Take> void each_wave(recording_source& s, Take&& take)
{
    std::vector<recording_wave> waves;
    for (bool more = true; more;) {
        waves.clear();
        // The take that returns false may still have added the last waves, so they are handed on
        // before the loop tests more.
        more = recording_source_take(s, waves);
        for (const recording_wave& w : waves)
            take(w);
    }
}

} // namespace

bool decode_recording_source(recording_source& s, tape_report& report)
{
    decoder::both_formats d(recording_clock(s.rec.rate));
    each_wave(s, [&](const recording_wave& w) { d.wave(w.one, recording_sample(s, w), false, w.uncertain, w.noisy); });
    report = d.finish(static_cast<std::uint64_t>(s.rec.frames_read));
    return recording_source_found(s);
}

bool recording_pulse_image(recording_source& s, std::vector<std::uint8_t>& image)
{
    pulse_packer packer;
    // Bytes go after whatever the image already holds; it is not cleared here.
    auto put = [&](std::uint8_t byte) { image.push_back(byte); };
    each_wave(s, [&](const recording_wave& w) { packer.wave(w.one, put); });
    packer.complete(1, put); // as the capture program completes its last byte
    return recording_source_found(s);
}

recording_result decode_recording(const std::string& path, recording_channel channel, bool channel_given,
                                  tape_report& report, recording_facts& facts, std::string& why)
{
    recording_source s;
    if (!recording_source_open(s, path, channel, channel_given, why)) {
        facts = recording_facts{};
        return recording_result::unreadable;
    }
    const bool found = decode_recording_source(s, report);
    // Copied only after the read through, which completes them, and also when no signal was found.
    facts = s.facts;
    return found ? recording_result::decoded : recording_result::no_signal;
}
