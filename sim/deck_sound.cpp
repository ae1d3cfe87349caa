/*
 * Turns samples into the lengths of the halves between level changes that a tape deck plays back.
 * One call to begin resets the state and draws the first random faults, calls to play take the
 * samples piece by piece, and one call to end closes the last half and rewinds the deck. The
 * sample count, the random generator and the last change's time carry over between pieces, so they
 * must come in order.
 */
#include "sim/deck_sound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double dropout_ramp_s = 0.001; // a dropout fades in and out over this
constexpr double click_decay_s = 40e-6;  // a click: a spike that dies away this fast

double from_db(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Exponential gaps make the events independent of each other: 30 a minute is a rate of 0.5 a
// second, a mean gap of 2 s. A rate of zero gives infinity, a time that is never reached.
double next_after(std::mt19937_64& rng, double per_minute, double t)
{
    if (per_minute <= 0)
        return std::numeric_limits<double>::infinity();
    return t + std::exponential_distribution<double>(per_minute / 60.0)(rng);
}

// A half of any length, a long one as halves that keep the level, then the rest.
void put_half(tape_deck& deck, std::int64_t ns)
{
    for (; ns >= deck_half_goes_on; ns -= deck_half_goes_on)
        deck.half_ns.push_back(deck_half_goes_on);
    // At least 1 ns, so two changes rounded to the same time, or a length used up exactly by the
    // loop, still end in an entry of their own.
    deck.half_ns.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(ns, 1)));
}

} // namespace

void deck_sound_begin(deck_sound& sound, tape_deck& deck, double rate, const deck_settings& settings)
{
    sound = deck_sound{};
    sound.deck = &deck;
    sound.settings = settings;
    tape_input_start(sound.input, rate);
    sound.rng.seed(settings.seed * 0x9E3779B97F4A7C15ull + 0x51);
    sound.level = tape_nominal_amplitude * from_db(settings.level_db);
    sound.gain = from_db(settings.level_db) * (settings.inverted ? -1 : 1);
    // The ratio is taken from the level as played: 20 dB makes the hiss a tenth of it.
    sound.hiss = settings.hiss_db > 0 ? sound.level / from_db(settings.hiss_db) : 0;
    sound.hum = settings.hum ? tape_nominal_amplitude * from_db(deck_hum_db) : 0;
    sound.next_dropout_s = next_after(sound.rng, settings.dropouts_per_minute, 0);
    sound.next_click_s = next_after(sound.rng, settings.clicks_per_minute, 0);
    deck.half_ns.clear();
    deck.first_level = false; // the comparator's output before any sound
    deck.level = false;
    deck.spin_up_ns = static_cast<std::uint64_t>(std::clamp(settings.spin_up_ms, 0.0, 4000.0) * 1e6);
}

void deck_sound_play(deck_sound& sound, float* samples, std::size_t n)
{
    const double rate = sound.input.rate;
    std::normal_distribution<double> noise(0.0, 1.0);
    tape_deck& deck = *sound.deck;
    for (std::size_t i = 0; i < n; ++i) {
        // Counted from the start of the tape, not of the piece, so the hum's phase and the fault
        // times run on across calls.
        const double t = static_cast<double>(sound.sample + i) / rate;
        double x = samples[i] * sound.gain;
        if (t >= sound.next_dropout_s) {
            std::uniform_real_distribution<double> depth(deck_dropout_least_db, deck_dropout_most_db);
            std::uniform_real_distribution<double> length(deck_dropout_shortest_ms, deck_dropout_longest_ms);
            sound.dropout_gain = from_db(-depth(sound.rng));
            sound.dropout_from_s = t;
            sound.dropout_to_s = t + length(sound.rng) / 1000;
            // Drawn from this dropout's end, so two never overlap.
            sound.next_dropout_s = next_after(sound.rng, sound.settings.dropouts_per_minute, sound.dropout_to_s);
            ++deck.dropouts;
        }
        if (t < sound.dropout_to_s && t >= sound.dropout_from_s) {
            // The distance to the nearer end sets the fade: 0.5 ms in, a gain of 0.1 is half
            // applied, 0.55. Hum and hiss are added later and do not fade.
            const double into = std::min(t - sound.dropout_from_s, sound.dropout_to_s - t);
            x *= 1 + (sound.dropout_gain - 1) * std::min(1.0, into / dropout_ramp_s);
        }
        if (sound.hum != 0)
            x += sound.hum * std::sin(2 * pi * 50 * t);
        if (sound.hiss != 0)
            x += sound.hiss * noise(sound.rng);
        if (t >= sound.next_click_s) {
            std::uniform_real_distribution<double> height(1.0, 2.0);
            sound.click_at_s = t;
            sound.click_height = sound.level * height(sound.rng) * (sound.rng() & 1 ? 1 : -1); // on the tape: at its level
            sound.next_click_s = next_after(sound.rng, sound.settings.clicks_per_minute, t);
            ++deck.clicks;
        }
        if (sound.click_at_s >= 0) {
            const double since = t - sound.click_at_s;
            x += sound.click_height * std::exp(-since / click_decay_s);
            // After 400 us the spike is down to e^-10 of its height, so it is dropped.
            if (since > 10 * click_decay_s)
                sound.click_at_s = -1;
        }
        samples[i] = static_cast<float>(std::clamp(x, -1.0, 1.0)); // a recording clips
    }
    sound.sample += n;
    tape_input_take(sound.input, samples, n, sound.changes);
    // Each change ends a half.
    for (const double c : sound.changes) {
        const std::int64_t at = std::llround(std::max(0.0, c) * 1e9);
        // Subtracting rounded absolute times keeps rounding errors from adding up along the tape.
        put_half(deck, at - sound.last_change_ns);
        sound.last_change_ns = at;
    }
    sound.changes.clear();
}

void deck_sound_end(deck_sound& sound)
{
    tape_deck& deck = *sound.deck;
    // The last level lasts to the end of the sound.
    const std::int64_t end = std::llround(static_cast<double>(sound.sample) / sound.input.rate * 1e9);
    if (end > sound.last_change_ns)
        put_half(deck, end - sound.last_change_ns);
    deck.next_half = 0;
    deck.into_half_ns = 0;
    deck.level = deck.first_level;
    deck.ended = deck.half_ns.empty();
}
