#include "sim/tape_deck.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "sim/deck_sound.h"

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

// The tape's sound, a square wave at the nominal level, as a sound card records it:
// each sample the average of the wave over its time, so that an edge between two
// samples stays where it is.
struct square_wave {
    deck_sound& sound;
    double sample_s;
    std::vector<float> out;
    double filled = 0, sum = 0;

    void half(double seconds, bool high)
    {
        const double v = high ? tape_nominal_amplitude : -tape_nominal_amplitude;
        while (seconds > 0) {
            const double take = std::min(sample_s - filled, seconds);
            sum += v * take;
            filled += take;
            seconds -= take;
            if (filled >= sample_s * (1 - 1e-9)) {
                out.push_back(static_cast<float>(sum / sample_s));
                sum = filled = 0;
                if (out.size() == 4096)
                    flush();
            }
        }
    }
    void flush()
    {
        deck_sound_play(sound, out.data(), out.size());
        out.clear();
    }
};

} // namespace

// Nominal halves of a wave: a short wave (a 1) is 208 + 208 us, a fast-format long
// wave (a 0) 208 + 416 us, a slow-format long wave 416 + 417 us. The deck's speed,
// wow and jitter move them; the rest of its faults are the sound's.
void deck_load(tape_deck& deck, const std::vector<tap_file>& files, const deck_settings& settings)
{
    deck = tape_deck{};
    deck.wave_bits = tape_waves(files, settings.format, settings.layout);

    deck_sound sound;
    square_wave wave{sound, 1.0 / settings.sample_rate, {}};
    if (!settings.digital)
        deck_sound_begin(sound, deck, settings.sample_rate, settings);

    std::mt19937 rng(settings.seed);
    std::uniform_real_distribution<double> jitter(-settings.jitter_us, settings.jitter_us);
    double previous_offset = 0;
    double t = 0; // seconds of tape so far
    bool high = true;
    auto half = [&](double us) {
        const double offset = settings.jitter_us > 0 ? jitter(rng) : 0.0;
        const double ns = us * 1000.0 / speed_at(settings, t) + (offset - previous_offset) * 1000.0;
        previous_offset = offset;
        const double kept = std::max(1000.0, ns);
        if (settings.digital)
            deck.half_ns.push_back(static_cast<std::uint32_t>(kept));
        else
            wave.half(kept / 1e9, high);
        high = !high;
        t += kept / 1e9;
    };
    for (const std::uint8_t w : deck.wave_bits) {
        const bool slow_long = !w && settings.format == tape_format::slow;
        half(slow_long ? 416 : 208);
        half(w ? 208 : slow_long ? 417 : 416);
    }
    if (!settings.digital) {
        wave.flush();
        deck_sound_end(sound);
        return;
    }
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
        const bool goes_on = deck.half_ns[deck.next_half] == deck_half_goes_on;
        if (++deck.next_half == deck.half_ns.size()) {
            deck.ended = true;
            deck.level = false; // the end of the tape: silence
        } else if (!goes_on) {
            deck.level = !deck.level;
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
