#include "sim/tape_deck.h"

#include <algorithm>

// Nominal halves of a wave: a short wave (a 1) is 208 + 208 us, a fast-format long
// wave (a 0) 208 + 416 us, a slow-format long wave 416 + 417 us.
void deck_load(tape_deck& deck, const std::vector<tap_file>& files, const deck_settings& settings)
{
    deck.wave_bits = tape_waves(files, settings.format, settings.layout);

    std::mt19937 rng(settings.seed);
    std::uniform_real_distribution<double> jitter(-settings.jitter_us, settings.jitter_us);
    const double scale = 1000.0 / (1.0 + settings.speed_error);
    double previous_offset = 0;
    auto half = [&](double us) {
        const double offset = settings.jitter_us > 0 ? jitter(rng) : 0.0;
        const double ns = us * scale + (offset - previous_offset) * 1000.0;
        previous_offset = offset;
        deck.half_ns.push_back(static_cast<std::uint32_t>(std::max(1000.0, ns)));
    };
    deck.half_ns.clear();
    for (const std::uint8_t w : deck.wave_bits) {
        const bool slow_long = !w && settings.format == tape_format::slow;
        half(slow_long ? 416 : 208);
        half(w ? 208 : slow_long ? 417 : 416);
    }
    deck.next_half = 0;
    deck.into_half_ns = 0;
    deck.level = true;
    deck.ended = deck.half_ns.empty();
    deck.ns_played = 0;
}

bool deck_play(tape_deck& deck, std::int64_t ns, bool motor_on)
{
    if (!motor_on || deck.ended)
        return deck.level;
    deck.ns_played += static_cast<std::uint64_t>(ns);
    deck.into_half_ns += ns;
    while (!deck.ended && deck.into_half_ns >= deck.half_ns[deck.next_half]) {
        deck.into_half_ns -= deck.half_ns[deck.next_half];
        if (++deck.next_half == deck.half_ns.size()) {
            deck.ended = true;
            deck.level = false; // the end of the tape: silence
        } else {
            deck.level = deck.next_half % 2 == 0; // even halves are high
        }
    }
    return deck.level;
}
