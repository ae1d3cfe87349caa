// The frames stage: tape bits in a sliding window, read as framed bytes (a start bit
// 0, 8 data bits, an odd-parity bit, three stop bits 1). The framer keeps the byte
// clock: after a byte the next start bit is looked for where the byte period puts it,
// and when a frame fails the readings that one flipped, lost or extra wave (or a missed
// edge) would give are tried, and the one whose frames pass from there on is taken.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace decoder {

constexpr std::uint64_t period = 13;       // start, 8 data, parity, 3 stop bits
constexpr std::uint64_t search_slots = 48; // byte periods searched for a new alignment
constexpr unsigned sync_frame = 0x1C2C;    // 0x16 framed: start 0, data, parity 0, stops
constexpr unsigned dollar_frame = 0x1E48;  // 0x24 framed: parity 1
constexpr unsigned lone_wave_frame = 0x1FFE; // one 0 among 1s: what 0xFF framed is

// Tape bit flags beside the value.
constexpr std::uint8_t bit_malformed = 2; // a malformed pulse among its waves
constexpr std::uint8_t bit_outvoted = 4;  // slow: its waves were not all alike, the majority set it
constexpr std::uint8_t bit_doubtful = 8;  // slow: its waves make no whole bit
constexpr std::uint8_t bit_uncertain = 16; // a recording's wave that, with its neighbour, may read either way
constexpr std::uint8_t bit_noisy = 32;     // a recording's wave read where hiss is strong enough to make it either

struct mark {
    std::uint64_t image_bit = 0;
    std::uint64_t longs = 0; // long slow waves before it
};

// A sliding window of tape bits, with where each one is: a fixed size, what the
// reader has left behind moved out when it is full.
struct bit_window {
    static constexpr std::size_t capacity = 1 << 16;
    explicit bit_window(bool slow) : flags(capacity), image_bit(capacity), longs(slow ? capacity : 0) {}
    std::vector<std::uint8_t> flags;
    std::vector<std::uint64_t> image_bit;
    std::vector<std::uint64_t> longs; // slow only
    std::size_t used = 0;
    std::uint64_t base = 0;
    mark end_mark;

    std::uint64_t end() const { return base + used; }
    // Past the end the tape is silent: 1s, which frame nothing; so is what the window
    // has dropped (one unsigned comparison tells both).
    int value(std::uint64_t i) const { return i - base < used ? flags[i - base] & 1 : 1; }
    std::uint8_t flag(std::uint64_t i) const { return i - base < used ? flags[i - base] : 1; }
    mark at(std::uint64_t i) const
    {
        if (i >= end())
            return end_mark;
        if (i < base)
            i = base;
        return {image_bit[i - base], longs.empty() ? 0 : longs[i - base]};
    }
    bool full() const { return used == capacity; }
    void add(std::uint8_t f, mark m)
    {
        flags[used] = f;
        image_bit[used] = m.image_bit;
        if (!longs.empty())
            longs[used] = m.longs;
        ++used;
    }
    // Fast format: n waves, each a tape bit (its flags, and the image bit where it begins).
    void append(const std::uint8_t* f, const std::uint64_t* offsets, std::size_t n)
    {
        std::memcpy(flags.data() + used, f, n);
        std::memcpy(image_bit.data() + used, offsets, n * sizeof *offsets);
        used += n;
    }
    void drop_before(std::uint64_t i)
    {
        const std::size_t n = static_cast<std::size_t>(i - base);
        std::copy(flags.begin() + static_cast<long>(n), flags.begin() + static_cast<long>(used), flags.begin());
        std::copy(image_bit.begin() + static_cast<long>(n), image_bit.begin() + static_cast<long>(used),
                  image_bit.begin());
        if (!longs.empty())
            std::copy(longs.begin() + static_cast<long>(n), longs.begin() + static_cast<long>(used), longs.begin());
        used -= n;
        base = i;
    }
};

inline bool parity_ok(unsigned frame)
{
    return __builtin_parity((frame >> 1) & 0x1FF) == 1; // data and parity: odd
}

// Eight flag bytes at once: the first in the lowest byte, as x86-64 lays them out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "flag bytes are read eight at a time, lowest first");
inline std::uint64_t load8(const std::uint8_t* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Bit 0 of each of eight bytes, the first byte's in bit 0: every product lands on a
// bit of its own, so nothing carries into the top byte.
inline unsigned low_bits8(std::uint64_t w)
{
    return static_cast<unsigned>(((w & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// The thirteen flag bytes at p as two words, the second holding bytes 8 to 12 (read
// from p + 5, so that nothing past p[12] is touched).
struct frame_words {
    std::uint64_t lo, hi;
    explicit frame_words(const std::uint8_t* p) : lo(load8(p)), hi(load8(p + 5) >> 24) {}
    unsigned values() const { return low_bits8(lo) | low_bits8(hi) << 8; }
    // No flag but the value, and bit_noisy, which a good frame leaves nothing to say of.
    bool clean() const { return ((lo | hi) & ~(0x0101010101010101ull * (1u | bit_noisy))) == 0; }
    std::uint8_t any() const
    {
        std::uint64_t x = lo | hi;
        x |= x >> 32;
        x |= x >> 16;
        x |= x >> 8;
        return static_cast<std::uint8_t>(x);
    }
};

// Set bits, without the library call a build for any x86-64 would make of the builtin.
inline int ones_in(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// The outcome of reading the next byte.
struct step {
    bool ended = false;          // no more bytes: silence, or nothing frames
    std::uint64_t at = 0;        // the frame taken
    std::size_t slots = 0;       // bytes read in doubt before it, at slot_from + i * period
    std::uint64_t slot_from = 0;
    bool lone_wave = false;      // a lone long wave dropped before it
    std::uint64_t lone_at = 0;
    // The lone long wave was a pause: the deck stopped between two bytes, and the byte
    // after it is where the clock puts it with one wave more and nothing lost. Any other
    // lone long wave is a dropout (the signal gone, timed as one wave), and bytes may
    // have gone with it.
    bool pause = false;
    bool resynced = false;
    bool shifted = false;        // found off the spacing of the file's leader
    bool slots_on_clock = true;  // the bytes in doubt stand where the byte before puts them too
};

// Reads frames in a window; `spacing` is the file's clock, from its leader.
struct framer {
    explicit framer(const bit_window& window) : bits(window) {}
    const bit_window& bits;
    std::uint64_t spacing = period; // from one byte's start bit to the next (the least in the leader)

    unsigned frame(std::uint64_t c) const
    {
        unsigned f = 0;
        if (c >= bits.base && c + period <= bits.end())
            return frame_words(&bits.flags[c - bits.base]).values();
        for (unsigned k = 0; k < period; ++k)
            f |= static_cast<unsigned>(bits.value(c + k)) << k;
        return f;
    }
    static bool good_frame(unsigned f) { return (f & 1) == 0 && (f >> 10) == 7 && parity_ok(f); }
    // The frame at c, when it lies whole in the window and carries no flag but its bits'
    // values (no malformed pulse, no slow bit in doubt): its bits in f.
    bool clean_frame(std::uint64_t c, unsigned& f) const
    {
        if (c < bits.base || c + period > bits.end())
            return false;
        const frame_words w(&bits.flags[c - bits.base]);
        f = w.values();
        return w.clean();
    }
    // How many of the frame's data and parity bits at c carry `flag`.
    unsigned data_bits_with(std::uint64_t c, std::uint8_t flag) const
    {
        unsigned n = 0;
        for (unsigned k = 1; k <= 9; ++k)
            n += (bits.flag(c + k) & flag) != 0;
        return n;
    }
    // The frame at c and every flag its bits carry.
    unsigned frame_and_flags(std::uint64_t c, std::uint8_t& flags) const
    {
        if (c >= bits.base && c + period <= bits.end()) {
            const frame_words w(&bits.flags[c - bits.base]);
            flags = w.any();
            return w.values();
        }
        flags = 0;
        for (unsigned k = 0; k < period; ++k)
            flags |= bits.flag(c + k);
        return frame(c);
    }
    bool good(std::uint64_t c) const
    {
        if (bits.value(c) != 0 || bits.value(c + 12) != 1)
            return false;
        return good_frame(frame(c));
    }
    // Where the byte after the one at c begins: its start bit within three extra stop bits.
    std::uint64_t next_start(std::uint64_t c) const
    {
        for (std::uint64_t x = c + period; x < c + period + 4; ++x)
            if (bits.value(x) == 0)
                return x;
        return c + period;
    }
    // c and the k - 1 frames after it all pass.
    bool locked(std::uint64_t c, int k) const
    {
        for (int i = 0; i < k; ++i, c = next_start(c))
            if (!good(c))
                return false;
        return true;
    }
    std::uint64_t first_zero(std::uint64_t from, std::uint64_t limit) const
    {
        for (std::uint64_t x = from; x < limit; ++x)
            if (bits.value(x) == 0)
                return x;
        return limit;
    }

    // The frame at c has eight 1s or more after it: the gap after a name, the end of the data.
    bool silence_after(std::uint64_t c) const { return first_zero(c + period, c + period + 8) == c + period + 8; }


    unsigned distance(std::uint64_t c, unsigned pattern) const
    {
        return static_cast<unsigned>(__builtin_popcount(frame(c) ^ pattern));
    }

    // A frame before a new alignment, at the place its clock gives, whose parity and
    // stop bits pass: read right, whatever its start bit says.
    bool in_step(std::uint64_t c) const
    {
        const unsigned f = frame(c);
        return parity_ok(f) && (f >> 10) == 7;
    }

    // The name's 0x00 (even with its parity failed: a name holds no 0x00, and the .TAP
    // could not), or a byte with the gap after it: a damaged 0x00 (a name's last
    // character is followed by the 0x00, never by the gap).
    bool name_ends_at(std::uint64_t c) const { return value_at(c) == 0 || silence_after(c); }

    std::uint8_t value_at(std::uint64_t c) const { return static_cast<std::uint8_t>((frame(c) >> 1) & 0xFF); }
    bool parity_at(std::uint64_t c) const { return parity_ok(frame(c)); }


    // The next byte after the frame at s. `want`: frames that should still follow it.
    // `ones_limit`: how many 1s in a row end the bytes.
    step next_byte(std::uint64_t s, int want, std::uint64_t ones_limit) const;
    // The first place from `from` where k frames pass; what lies between is a lone wave,
    // or bytes read in doubt.
    step search(std::uint64_t from, int k, step r) const;
    // A leader at c: sync bytes, the first of more to come.
    bool leader_at(std::uint64_t c, int count) const;
    // A whole file's start at c: sync bytes, then a clean 0x24, the 9 header bytes and a
    // name ended by its 0x00, every frame good; or 64 sync bytes in a row. Inside data, where runs of 0x16 (and of
    // 0x24) are ordinary bytes, only this, or a gap before it, ends a file.
    bool file_starts_at(std::uint64_t c) const;
    // A file's leader at c, inside data that may hold a few 0x16 of its own: many sync
    // bytes, or some and then a 0x24 (with one wave wrong, at most).
    bool leader_ahead(std::uint64_t c) const;
};

} // namespace decoder
