/*
 * Reads a recording once in blocks, sends each wanted channel of a block through a route of its
 * own, and weighs the channels by the waves their readers counted. Choosing the strongest is this
 * same read over every channel. The recording's position is shared by all the lanes, so it is
 * rewound before the read and after it.
 */
#include "tape/sources/channel_probe.h"

#include "audio/peak.h"
#include "tape/sources/recording_route.h"

namespace {

// Enough to tell a tape from what is not one: some 10 s of its signal.
constexpr std::uint64_t enough_waves = 20000;
constexpr std::size_t probe_frames = 1 << 13;

struct lane {
    recording_route route;
    bad_samples bad;
};

} // namespace

bool probe_channels(recording& r, std::vector<channel_signal>& channels, std::string& why)
{
    if (!recording_rewind(r, why))
        return false;
    std::vector<lane> lanes(channels.size());
    for (lane& l : lanes)
        recording_route_start(l.route, r.rate);
    std::vector<float> samples(probe_frames);
    std::vector<recording_wave> waves;
    bool plenty = false;
    // The empty read at the end still runs the body once: a take of no samples makes each route
    // give up the waves it held, so they count too.
    for (std::size_t n = 1; n > 0 && !plenty;) {
        const std::int64_t first = r.frames_read;
        n = recording_read_frames(r, probe_frames);
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            recording_pick(r, channels[i].channel, n, samples.data());
            if (any_bad(samples.data(), n))
                replace_bad_samples(lanes[i].bad, samples.data(), n, first);
            waves.clear();
            recording_route_take(lanes[i].route, samples.data(), n, waves);
            plenty = plenty || lanes[i].route.reader.waves >= enough_waves;
        }
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        channels[i].waves = lanes[i].route.reader.waves;
        channels[i].found = lanes[i].route.reader.signal_found;
    }
    return recording_rewind(r, why);
}

bool strongest_channel(recording& r, channel_signal& strongest, std::string& why)
{
    std::vector<channel_signal> all(static_cast<std::size_t>(r.channels));
    for (std::size_t c = 0; c < all.size(); ++c)
        all[c].channel = static_cast<recording_channel>(c);
    if (!probe_channels(r, all, why))
        return false;
    // Needs at least one channel. Wave counts of 500, 900 and 900 give channel 1.
    strongest = all[0];
    for (const channel_signal& c : all)
        if (c.waves > strongest.waves)
            strongest = c;
    return true;
}

const char* strongest_channel_reason(int channels)
{
    return channels == 2 ? "the stronger tape signal" : "the strongest tape signal";
}
