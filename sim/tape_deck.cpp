#include "sim/tape_deck.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double pi = 3.14159265358979323846;

// The speed at this point of the tape (seconds of its signal): the constant error, and
// wow (a slow swing, half a hertz) with flutter (a faster one) on top.
double speed_at(const deck_settings& s, double t)
{
    if (s.wow == 0)
        return 1.0 + s.speed_error;
    const double swing = 0.7 * std::sin(2 * pi * 0.5 * t) + 0.3 * std::sin(2 * pi * 6.3 * t + 1.0);
    return 1.0 + s.speed_error + s.wow * swing;
}

// A dropout holds one level for its length: an odd number of halves become one.
void drop_out(std::vector<std::uint32_t>& halves, const deck_settings& s, std::mt19937& rng, std::uint64_t& count)
{
    if (s.dropouts_per_s <= 0)
        return;
    std::exponential_distribution<double> gap(s.dropouts_per_s);
    std::vector<std::uint32_t> out;
    out.reserve(halves.size());
    double t = 0, next = gap(rng);
    const double length = s.dropout_ms / 1000.0;
    for (std::size_t i = 0; i < halves.size();) {
        if (t < next || i + 1 >= halves.size()) {
            out.push_back(halves[i]);
            t += halves[i++] / 1e9;
            continue;
        }
        double held = halves[i++] / 1e9;
        while (held < length && i + 1 < halves.size()) {
            held += (halves[i] + static_cast<double>(halves[i + 1])) / 1e9;
            i += 2;
        }
        out.push_back(static_cast<std::uint32_t>(held * 1e9));
        t += held;
        next = t + gap(rng);
        ++count;
    }
    halves.swap(out);
}

// Tape moved in the first t ns after the motor starts: a linear spin-up over r ns
// (t^2 / 2r), then full speed. Whole nanoseconds from the start, so that any split of
// the time gives the same sum.
std::uint64_t moved(std::uint64_t t, std::uint64_t r)
{
    if (r == 0)
        return t;
    if (t >= r)
        return r / 2 + (t - r);
    return t * t / (2 * r); // r is at most 4 s: t * t fits
}

} // namespace

// Nominal halves of a wave: a short wave (a 1) is 208 + 208 us, a fast-format long
// wave (a 0) 208 + 416 us, a slow-format long wave 416 + 417 us.
void deck_load(tape_deck& deck, const std::vector<tap_file>& files, const deck_settings& settings)
{
    deck = tape_deck{};
    deck.wave_bits = tape_waves(files, settings.format, settings.layout);

    std::mt19937 rng(settings.seed);
    std::uniform_real_distribution<double> jitter(-settings.jitter_us, settings.jitter_us);
    double previous_offset = 0;
    double t = 0; // seconds of tape so far
    auto half = [&](double us) {
        const double offset = settings.jitter_us > 0 ? jitter(rng) : 0.0;
        const double ns = us * 1000.0 / speed_at(settings, t) + (offset - previous_offset) * 1000.0;
        previous_offset = offset;
        const double kept = std::max(1000.0, ns);
        deck.half_ns.push_back(static_cast<std::uint32_t>(kept));
        t += kept / 1e9;
    };
    for (const std::uint8_t w : deck.wave_bits) {
        const bool slow_long = !w && settings.format == tape_format::slow;
        half(slow_long ? 416 : 208);
        half(w ? 208 : slow_long ? 417 : 416);
    }
    drop_out(deck.half_ns, settings, rng, deck.dropouts);
    deck.first_level = !settings.inverted;
    deck.level = deck.first_level;
    deck.ended = deck.half_ns.empty();
    deck.spin_up_ns = static_cast<std::uint64_t>(std::clamp(settings.spin_up_ms, 0.0, 4000.0) * 1e6);
}

deck_transitions deck_play_through(tape_deck& deck, std::uint64_t ns, bool motor_on)
{
    deck_transitions r;
    if (!motor_on)
        deck.turning = false;
    if (!motor_on || deck.ended) {
        r.level = deck.level;
        return r;
    }
    if (!deck.turning) {
        deck.turning = true;
        deck.since_start_ns = 0;
    }
    deck.ns_played += ns;
    const std::uint64_t step = deck.since_start_ns >= deck.spin_up_ns
                                   ? ns
                                   : moved(deck.since_start_ns + ns, deck.spin_up_ns) - moved(deck.since_start_ns, deck.spin_up_ns);
    deck.since_start_ns += ns;
    deck.position_ns += step;
    deck.into_half_ns += step;
    while (!deck.ended && deck.into_half_ns >= deck.half_ns[deck.next_half]) {
        deck.into_half_ns -= deck.half_ns[deck.next_half];
        const bool before = deck.level;
        if (++deck.next_half == deck.half_ns.size()) {
            deck.ended = true;
            deck.level = false; // the end of the tape: silence
        } else {
            deck.level = deck.first_level != (deck.next_half % 2 == 1);
        }
        if (deck.level != before)
            (deck.level ? r.rose : r.fell) = true;
    }
    r.level = deck.level;
    return r;
}

double deck_tape_seconds(const tape_deck& deck)
{
    return static_cast<double>(deck.position_ns) / 1e9;
}
