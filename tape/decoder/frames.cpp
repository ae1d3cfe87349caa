#include "tape/decoder/frames.h"

namespace decoder {

step framer::next_byte(std::uint64_t s, int want, std::uint64_t ones_limit) const
{
    step r;
    const std::uint64_t c = s + period;
    const int k = std::max(1, std::min(3, want));
    if (good(c)) {
        r.at = c;
        return r;
    }
    if (bits.value(c) == 1) {
        // A start bit read as 1, where the clock puts it: the byte and those after pass.
        const unsigned f = frame(c);
        // Thirteen 1s alone are silence, not a byte, unless frames follow.
        // (Thirteen 1s are a 0xFF whose start bit was lost only if frames follow at once.)
        if (parity_ok(f) && (f >> 10) == 7 &&
            (k > 1 ? locked(c + period, k - 1) || (f != 0x1FFF && silence_after(c)) : f != 0x1FFF)) {
            r.at = c;
            return r;
        }
        // A missed edge in the byte before (two waves timed as one long wave): this
        // byte begins one bit early.
        if (k > 1 && locked(c - 1, k)) {
            r.at = c - 1;
            r.shifted = true;
            return r;
        }
        // Extra stop bits, or the gap before the data.
        const std::uint64_t z = first_zero(c, c + ones_limit);
        if (z == c + ones_limit) {
            r.ended = true;
            return r;
        }
        if (z < c + 4 && (locked(z, k) || (good(z) && silence_after(z)))) {
            r.at = z;
            // One long wave among the byte before's stop bits, and this byte one bit
            // late: a pause.
            if (z == s + spacing + 1 && s + period <= z) {
                std::uint64_t zero = 0, zeros = 0;
                for (std::uint64_t y = s + 10; y < z; ++y)
                    if (bits.value(y) == 0) {
                        zero = y;
                        ++zeros;
                    }
                r.pause = zeros == 1 && zero > s + 10 && zero + 1 < z;
                r.lone_wave = r.pause;
                r.lone_at = zero;
            }
            r.shifted = !r.pause && z - s != spacing;
            return r;
        }
        r = search(z, k, r);
        r.pause = r.lone_wave && r.at == s + spacing + 1;
        r.shifted = !r.ended && !r.pause && r.at - s != spacing;
        r.slots_on_clock = r.slot_from > s && (r.slot_from - s) % spacing == 0;
        return r;
    }
    // A frame in its place whose parity or stop bits fail, and the ones after pass,
    if (k == 1 || locked(c + period, k - 1)) {
        r.at = c;
        return r;
    }
    // or the byte before lost a wave to a missed edge and this one begins a bit early,
    if (k > 1 && locked(c - 1, k)) {
        r.at = c - 1;
        r.shifted = true;
        return r;
    }
    // or it lost a wave or two to missed edges and the next frame begins a bit or two
    // early (silence after it would be a 0xFF's bits, whose start bit it took),
    for (const std::uint64_t early : {std::uint64_t{12}, std::uint64_t{11}})
        if (locked(c + early, k)) {
            r.at = c + early;
            r.resynced = true;
            r.slots = 1;
            r.slot_from = c;
            r.slots_on_clock = true;
            return r;
        }
    // or silence follows it (the gap after a name, the end of the data).
    if (silence_after(c)) {
        r.at = c;
        return r;
    }
    r = search(c > 2 ? c - 2 : 0, k, r);
    r.pause = r.lone_wave && r.at == s + spacing + 1;
    r.shifted = !r.ended && r.lone_wave && !r.pause;
    r.slots_on_clock = r.slot_from > s && (r.slot_from - s) % spacing == 0;
    return r;
}

step framer::search(std::uint64_t from, int k, step r) const
{
    const std::uint64_t limit = from + search_slots * period;
    for (std::uint64_t x = from; x < limit; ++x) {
        if (bits.value(x) != 0 || !locked(x, k))
            continue;
        r.at = x;
        const std::uint64_t z = first_zero(from, x);
        if (z == x)
            return r;
        std::size_t zeros = 0;
        for (std::uint64_t y = z; y < x; ++y)
            zeros += bits.value(y) == 0;
        if (zeros == 1 && bits.value(z + 1) == 1 && (z == 0 || bits.value(z - 1) == 1)) {
            r.lone_wave = true;
            r.lone_at = z;
            return r;
        }
        // Bytes between, placed by the clock of the frames found; a frame just before
        // them whose start bit was read as 1 is one of them.
        r.resynced = true;
        r.slots = static_cast<std::size_t>((x - z + period / 2) / period);
        if (r.slots == 0 && x >= period && z > x - period && in_step(x - period))
            r.slots = 1;
        r.slot_from = x - std::min<std::uint64_t>(x, r.slots * period);
        return r;
    }
    r.ended = true;
    return r;
}

bool framer::leader_at(std::uint64_t c, int count) const
{
    for (int i = 0; i < count; ++i, c = next_start(c))
        if (frame(c) != sync_frame)
            return false;
    return true;
}

bool framer::file_starts_at(std::uint64_t c) const
{
    // So many sync bytes in a row are a leader whatever follows; fewer leave room in the
    // reader's lookahead (1400 tape bits) to see the header and the name.
    constexpr int surely_a_leader = 64;
    int syncs = 0;
    for (; syncs < surely_a_leader && good(c) && frame(c) == sync_frame; ++syncs)
        c = next_start(c);
    if (syncs == surely_a_leader)
        return true;
    if (syncs < 3 || frame(c) != dollar_frame)
        return false;
    for (int k = 0; k < 9; ++k) { // the header
        c = next_start(c);
        if (!good(c))
            return false;
    }
    for (int k = 0; k <= 16; ++k) { // the name, and its 0x00
        c = next_start(c);
        if (!good(c))
            return false;
        if (value_at(c) == 0)
            return true;
    }
    return false;
}

bool framer::leader_ahead(std::uint64_t c) const
{
    int n = 0;
    for (; n < 16 && good(c) && frame(c) == sync_frame; ++n)
        c = next_start(c);
    return n >= 16 || (n >= 3 && distance(c, dollar_frame) <= 2);
}

} // namespace decoder
