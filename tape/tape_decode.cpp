// From a pulse image to Oric files: pulses to captured bits (waves), waves to tape
// bits (fast: one wave each; slow: runs of eight short or four long waves, decided by
// their majority), tape bits to framed bytes, bytes to files. Both formats are read
// side by side; each file is found by the format it was recorded in.
//
// The frames keep the byte clock: after a byte the next start bit is looked for where
// the byte period puts it, and when a frame fails the readings that one flipped, lost
// or extra wave would give are tried, and the one whose frames pass from there on is
// taken. The header's length bounds the data, and so does the next leader.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tape/decode.h"
#include "tape/pulse_decode.h"

namespace {

constexpr std::uint64_t period = 13;       // start, 8 data, parity, 3 stop bits
constexpr std::uint64_t lookahead = 1400;  // tape bits a reader sees past its place
constexpr std::uint64_t search_slots = 48; // byte periods searched for a new alignment
constexpr unsigned sync_frame = 0x1C2C;    // 0x16 framed: start 0, data, parity 0, stops
constexpr unsigned dollar_frame = 0x1E48;  // 0x24 framed: parity 1
constexpr std::size_t max_data = 65536;

// Tape bit flags beside the value.
constexpr std::uint8_t bit_malformed = 2; // a malformed pulse among its waves
constexpr std::uint8_t bit_outvoted = 4;  // slow: its waves were not all alike, the majority set it
constexpr std::uint8_t bit_doubtful = 8;  // slow: its waves make no whole bit

struct mark {
    std::uint64_t image_bit = 0;
    std::uint64_t longs = 0; // long slow waves before it
};

// A sliding window of tape bits, with where each one is: a fixed size, what the
// reader has left behind moved out when it is full.
struct bit_window {
    static constexpr std::size_t capacity = 1 << 16;
    static constexpr std::size_t slack = 4100; // room past capacity for a block of waves written in place
    explicit bit_window(bool slow)
        : flags(capacity + slack), image_bit(capacity + slack), longs(slow ? capacity : 0) {}
    std::vector<std::uint8_t> flags;
    std::vector<std::uint64_t> image_bit;
    std::vector<std::uint64_t> longs; // slow only
    std::size_t used = 0;
    std::uint64_t base = 0;
    mark end_mark;

    std::uint64_t end() const { return base + used; }
    // Past the end the tape is silent: 1s, which frame nothing.
    int value(std::uint64_t i) const { return i < end() ? flags[i - base] & 1 : 1; }
    std::uint8_t flag(std::uint64_t i) const { return i < end() ? flags[i - base] : 1; }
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
    // `extra`: bits written in place after the end, not yet taken, that move with the rest.
    void drop_before(std::uint64_t i, std::size_t extra = 0)
    {
        const std::size_t n = static_cast<std::size_t>(i - base);
        std::copy(flags.begin() + static_cast<long>(n), flags.begin() + static_cast<long>(used + extra), flags.begin());
        std::copy(image_bit.begin() + static_cast<long>(n), image_bit.begin() + static_cast<long>(used + extra),
                  image_bit.begin());
        if (!longs.empty())
            std::copy(longs.begin() + static_cast<long>(n), longs.begin() + static_cast<long>(used), longs.begin());
        used -= n;
        base = i;
    }
};

bool parity_ok(unsigned frame)
{
    return __builtin_parity((frame >> 1) & 0x1FF) == 1; // data and parity: odd
}

// Eight flag bytes at once: the first in the lowest byte, as x86-64 lays them out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "flag bytes are read eight at a time, lowest first");
std::uint64_t load8(const std::uint8_t* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Bit 0 of each of eight bytes, the first byte's in bit 0: every product lands on a
// bit of its own, so nothing carries into the top byte.
unsigned low_bits8(std::uint64_t w)
{
    return static_cast<unsigned>(((w & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// The thirteen flag bytes at p as two words, the second holding bytes 8 to 12 (read
// from p + 5, so that nothing past p[12] is touched).
struct frame_words {
    std::uint64_t lo, hi;
    explicit frame_words(const std::uint8_t* p) : lo(load8(p)), hi(load8(p + 5) >> 24) {}
    unsigned values() const { return low_bits8(lo) | low_bits8(hi) << 8; }
    bool clean() const { return ((lo | hi) & 0xFEFEFEFEFEFEFEFEull) == 0; } // no flag but the value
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
int ones_in(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Finds files in one format's tape bits.
struct file_reader {
    file_reader(tape_format f, std::vector<found_file>* out, std::vector<stray>* s)
        : format(f), found(out), strays(s), bits(f == tape_format::slow) {}
    tape_format format;
    std::vector<found_file>* found;
    std::vector<stray>* strays;
    bit_window bits;
    std::uint64_t pos = 0;
    bool finishing = false;
    std::uint64_t malformed_in_files = 0;
    std::size_t lone_waves = 0;

    enum stage_t { hunting, leader, header, name, gap, data } stage = hunting;

    // the frame being built on: the start of the last one taken
    std::uint64_t last = 0;
    // hunting: a run of framed bytes outside any file
    std::size_t run_bytes = 0, run_syncs = 0;
    std::uint64_t run_first = 0, run_last = 0;
    mark run_mark;
    // leader
    std::uint64_t leader_start = 0;
    mark leader_mark;
    int syncs = 0;
    std::uint64_t spacing = period; // from one byte's start bit to the next, in this leader (the least)
    // the file
    found_file current;
    std::size_t header_bytes = 0;
    std::size_t expected = 0;
    bool length_doubtful = false;
    struct lost_event {
        std::size_t at = 0; // data index after the bytes read in doubt
        std::size_t slots = 0;
        mark where;
        bool dropout = false; // a lone long wave off the clock: how much it took, nothing says
    };
    // Where the file's shortfall goes, of the places where bytes may have been lost: a
    // dropout first, then the most bytes read in doubt, then the first.
    void loss_at(const lost_event& e)
    {
        if (!had_loss || (e.dropout && !worst_loss.dropout) || (e.dropout == worst_loss.dropout && e.slots > worst_loss.slots))
            worst_loss = e;
        had_loss = true;
    }
    lost_event worst_loss;
    bool had_loss = false;
    bool phantom_first = false;
    bool taking_doubtful = false; // the byte being taken came after a change of alignment
    long doubt_spot = -1;         // the spot of the first change of alignment in a header or name
    unsigned address_doubt = 0;   // header bytes 4 to 7 whose parity failed (bit 8: bytes shifted)
    bool at_image_end = false;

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

    bool in_file() const { return stage == header || stage == name || stage == gap || stage == data; }

    long file_byte() const
    {
        // As the .TAP lays it out: 16 16 16 24, 9 header bytes, name, 00, data.
        if (stage == header)
            return tap_header_offset + static_cast<long>(header_bytes);
        if (stage == name)
            return tap_name_offset + static_cast<long>(current.file.name.size());
        return tap_data_offset(current.file) + static_cast<long>(current.file.data.size());
    }

    void note(damage_kind kind, long at_byte, mark m, std::size_t count = 1, std::size_t missing = 0)
    {
        // A run of bytes with the same damage is one spot, even with others among it.
        if (kind == damage_kind::pulse || kind == damage_kind::lost_sync) {
            const std::size_t n = current.damages.size();
            for (std::size_t i = n; i > 0 && i + 4 > n; --i) {
                damage& d = current.damages[i - 1];
                if (d.kind == kind && at_byte >= d.file_byte && at_byte <= d.file_byte + static_cast<long>(d.count) + 4) {
                    d.count = static_cast<std::size_t>(std::max<long>(static_cast<long>(d.count),
                                                                      at_byte - d.file_byte + static_cast<long>(count)));
                    return;
                }
            }
        }
        if (damage_corrected(kind))
            ++current.spots_corrected;
        else
            ++current.spots_in_doubt;
        current.damages.push_back({kind, at_byte, m.image_bit, 0, count, missing, m.longs});
    }

    // The damage a frame at c carries, for the byte it gives; `aligned`: it stands where
    // the byte clock puts it and the frames after it pass.
    // Returns the byte's value.
    std::uint8_t judge(std::uint64_t c, long at_byte)
    {
        unsigned f = 0;
        std::uint8_t any = 0;
        if (c >= bits.base && c + period <= bits.end()) {
            const frame_words w(&bits.flags[c - bits.base]);
            f = w.values();
            any = w.any();
        } else {
            f = frame(c);
            for (unsigned k = 0; k < period; ++k)
                any |= bits.flag(c + k);
        }
        const std::uint8_t value = static_cast<std::uint8_t>((f >> 1) & 0xFF);
        if ((any & ~1u) == 0 && good_frame(f))
            return value; // the usual case: nothing to say
        const mark m = bits.at(c);
        if (any & bit_malformed) {
            std::size_t n = 0;
            for (unsigned k = 0; k < period; ++k)
                n += (bits.flag(c + k) & bit_malformed) != 0;
            malformed_in_files += n;
            note(damage_kind::pulse, at_byte, m, 1);
        }
        if (!parity_ok(f)) {
            note(damage_kind::parity, at_byte, m);
            return value;
        }
        if (any & bit_doubtful)
            note(damage_kind::slow_waves, at_byte, m);
        else if (any & bit_outvoted)
            note(damage_kind::slow_bit, at_byte, m);
        if (f & 1)
            note(damage_kind::start_bit, at_byte, m);
        if ((f >> 10) != 7)
            note(damage_kind::stop_bit, at_byte, m);
        return value;
    }

    // The outcome of reading the next byte.
    struct step {
        bool ended = false;          // no more bytes: silence, or nothing frames
        std::uint64_t at = 0;        // the frame taken
        std::size_t slots = 0;       // bytes read in doubt before it, at slot_from + i * period
        std::uint64_t slot_from = 0;
        bool lone_wave = false;      // a lone long wave dropped before it
        std::uint64_t lone_at = 0;
        bool resynced = false;
        bool shifted = false;        // found off the spacing of the file's leader
        bool slots_on_clock = true;  // the bytes in doubt stand where the byte before puts them too
    };

    // The next byte after the frame at s. `want`: frames that should still follow it.
    // `ones_limit`: how many 1s in a row end the bytes.
    step next_byte(std::uint64_t s, int want, std::uint64_t ones_limit) const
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
                r.shifted = z - s != spacing;
                return r;
            }
            r = search(z, k, r);
            r.shifted = !r.ended && !pause(r) && r.at - s != spacing;
            r.slots_on_clock = r.slot_from > s && (r.slot_from - s) % spacing == 0;
            return r;
        }
        // A frame in its place whose parity or stop bits fail, and the ones after pass,
        if (k == 1 || locked(c + period, k - 1)) {
            r.at = c;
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
        r.shifted = !r.ended && r.lone_wave && !pause(r);
        r.slots_on_clock = r.slot_from > s && (r.slot_from - s) % spacing == 0;
        return r;
    }

    // A lone long wave that the next byte follows at once: the deck paused between two
    // bytes, and the clock after it is where it would be with nothing lost. Any other
    // lone long wave is a dropout (the signal gone, timed as one wave), and bytes may
    // have gone with it.
    static bool pause(const step& r) { return r.lone_wave && r.at == r.lone_at + 1; }

    // The first place from `from` where k frames pass; what lies between is a lone wave,
    // or bytes read in doubt.
    step search(std::uint64_t from, int k, step r) const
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

    // A leader at c: sync bytes, the first of more to come.
    bool leader_at(std::uint64_t c, int count) const
    {
        for (int i = 0; i < count; ++i, c = next_start(c))
            if (frame(c) != sync_frame)
                return false;
        return true;
    }

    // A file's leader at c, inside data that may hold a few 0x16 of its own: many sync
    // bytes, or some and then a 0x24 (with one wave wrong, at most).
    bool leader_ahead(std::uint64_t c) const
    {
        int n = 0;
        for (; n < 16 && good(c) && frame(c) == sync_frame; ++n)
            c = next_start(c);
        return n >= 16 || (n >= 3 && distance(c, dollar_frame) <= 2);
    }

    // Fast format: a block of n waves, each a tape bit, written in place after the window's end.
    void take_block(std::size_t n)
    {
        while (n > 0) {
            if (bits.used + n > bit_window::capacity)
                bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)), n);
            const std::size_t room = std::min(n, bit_window::capacity - bits.used);
            bits.used += room;
            n -= room;
            if (bits.end() - pos > lookahead) {
                run_until(bits.end() - lookahead);
            }
        }
    }

    void push(std::uint8_t flags, mark m)
    {
        bits.add(flags, m);
        if (bits.end() - pos > lookahead)
            run_until(bits.end() - lookahead);
        if (bits.full())
            bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)));
    }

    // n pushes of alike bits, bit i at image bit min(bit_cap, bit0 + i * bit_step) with
    // min(longs_cap, longs0 + i * longs_step) long waves before it. The pushes after
    // which push would do nothing more than add go in a tight loop; the others through push.
    void push_run(std::uint8_t flags, std::uint64_t n, std::uint64_t bit0, std::uint64_t bit_step, std::uint64_t bit_cap,
                  std::uint64_t longs0, std::uint64_t longs_step, std::uint64_t longs_cap)
    {
        const bool with_longs = !bits.longs.empty();
        for (std::uint64_t i = 0; i < n;) {
            // Hunting a lookahead behind, where each push moves the reader one bit on and
            // nothing more: its bit is a 0 whose frame is neither a sync byte nor good (read
            // before the push, which lies far past that frame). Noise read as slow waves.
            if (stage == hunting && run_bytes == 0 && !finishing && pos + lookahead == bits.end()) {
                std::uint8_t* const fl = bits.flags.data();
                std::uint64_t* const ib = bits.image_bit.data();
                std::uint64_t* const lg = bits.longs.data();
                const std::uint64_t base = bits.base;
                std::size_t u = bits.used;
                std::uint64_t p = pos;
                while (i < n && u + 1 < bit_window::capacity) {
                    const unsigned f = frame_words(fl + (p - base)).values();
                    if ((f & 1) != 0 || f == sync_frame || good_frame(f))
                        break;
                    fl[u] = flags;
                    ib[u] = std::min(bit_cap, bit0 + i * bit_step);
                    if (with_longs)
                        lg[u] = std::min(longs_cap, longs0 + i * longs_step);
                    ++u;
                    ++p;
                    ++i;
                }
                bits.used = u;
                pos = p;
            }
            if (i == n)
                break;
            const std::uint64_t end = bits.end();
            std::uint64_t quiet = 0;
            if (pos <= end && end - pos <= lookahead && bits.used + 1 < bit_window::capacity)
                quiet = std::min<std::uint64_t>({n - i, lookahead - (end - pos), bit_window::capacity - bits.used - 1});
            std::uint8_t* fl = bits.flags.data() + bits.used;
            std::uint64_t* ib = bits.image_bit.data() + bits.used;
            std::uint64_t* lg = with_longs ? bits.longs.data() + bits.used : nullptr;
            for (std::uint64_t j = 0; j < quiet; ++j, ++i) {
                fl[j] = flags;
                ib[j] = std::min(bit_cap, bit0 + i * bit_step);
                if (with_longs)
                    lg[j] = std::min(longs_cap, longs0 + i * longs_step);
            }
            bits.used += static_cast<std::size_t>(quiet);
            if (i < n) {
                push(flags, {std::min(bit_cap, bit0 + i * bit_step), std::min(longs_cap, longs0 + i * longs_step)});
                ++i;
            }
        }
    }

    // What `while (pos < until) act();` does, with the usual moves taken in a loop of their own.
    void run_until(std::uint64_t until)
    {
        while (pos < until) {
            if (stage == data && data_run(until))
                continue;
            act();
        }
    }

    // Data bytes in a row whose frames are clean and in their place, none the last one
    // nor a sync byte: what in_data would take without a word to say. False if none.
    bool data_run(std::uint64_t until)
    {
        std::vector<std::uint8_t>& d = current.file.data;
        bool moved = false;
        while (pos < until && d.size() + 1 < expected) {
            const std::uint64_t c = last + period;
            if (c < bits.base || c + period > bits.end())
                break;
            const frame_words w(&bits.flags[c - bits.base]);
            const unsigned f = w.values();
            if (!w.clean() || !good_frame(f) || f == sync_frame)
                break;
            d.push_back(static_cast<std::uint8_t>((f >> 1) & 0xFF));
            last = pos = c;
            if (d.size() == 1)
                phantom_first = d[0] == 0xFF;
            moved = true;
        }
        return moved;
    }

    void finish(mark end)
    {
        bits.end_mark = end;
        finishing = true;
        const std::uint64_t stop = bits.end();
        run_until(stop);
        end_run();
        if (stage == leader)
            note_leader_alone();
        at_image_end = true;
        if (in_file())
            end_data(true, end);
    }

    // One move: a bit while hunting, a byte in a file.
    void act()
    {
        switch (stage) {
        case hunting:
            hunt();
            break;
        case leader:
            in_leader();
            break;
        case header:
        case name:
            in_header_or_name();
            break;
        case gap:
            in_gap();
            break;
        case data:
            in_data();
            break;
        }
    }

    // Where a reader may go on its own: as far as it can still look ahead.
    std::uint64_t safe_end() const { return finishing ? bits.end() : bits.end() - std::min(bits.end(), lookahead / 2); }

    void hunt()
    {
        const std::uint64_t stop = safe_end();
        while (pos < stop && bits.value(pos) == 1)
            ++pos;
        if (pos >= stop)
            return;
        if (run_bytes > 0 && pos > run_last + period + 3)
            end_run();
        const unsigned f = frame(pos);
        if (f == sync_frame && leader_at(next_start(pos), 2)) {
            end_run();
            stage = leader;
            leader_start = pos;
            leader_mark = bits.at(pos);
            last = pos;
            syncs = 1;
            spacing = period + 3; // the most stop bits there may be
            return;
        }
        if (good_frame(f)) {
            if (run_bytes == 0) {
                run_first = pos;
                run_mark = bits.at(pos);
            }
            ++run_bytes;
            run_syncs += f == sync_frame;
            run_last = pos;
            pos += period;
            return;
        }
        ++pos;
    }

    void end_run()
    {
        if (run_bytes == 1) {
            ++lone_waves;
        } else if (run_bytes > 1) {
            const mark m = run_mark;
            // Many bytes in the byte clock, or bytes after a sync byte, look like data: a
            // fragment of a file. A few bytes alone are what noise frames by chance.
            const bool data_like = run_bytes >= 16 || run_syncs > 0;
            strays->push_back({data_like ? stray::fragment : stray::bytes, m.image_bit,
                               bits.at(run_last + period - 1).image_bit, 0, run_bytes, m.longs, format});
        }
        run_bytes = 0;
        run_syncs = 0;
    }

    void note_leader_alone()
    {
        const mark m = leader_mark;
        strays->push_back({stray::leader, m.image_bit, bits.at(last + period - 1).image_bit, 0, 0, m.longs, format});
    }

    unsigned distance(std::uint64_t c, unsigned pattern) const
    {
        return static_cast<unsigned>(__builtin_popcount(frame(c) ^ pattern));
    }

    void in_leader()
    {
        const std::uint64_t c = next_start(last);
        if (good(c) && frame(c) == sync_frame) {
            ++syncs;
            // The encoder's spacing is the least seen: a spurious edge between two sync
            // bytes makes one pair a bit wider.
            spacing = std::min(spacing, c - last);
            last = pos = c;
            return;
        }
        if (good(c) && frame(c) == dollar_frame) {
            open_file(c, last);
            return;
        }
        const std::uint64_t e = good(c) ? c : last + period; // where the clock puts the next byte
        if (first_zero(e, e + 2 * period) == e + 2 * period) {
            note_leader_alone(); // the leader runs into silence
            stage = hunting;
            pos = e;
            return;
        }
        const std::uint64_t after = e + period;
        if (distance(e, sync_frame) <= 2 && good(after) && frame(after) == dollar_frame) {
            open_file(after, e);
            note(damage_kind::sync_byte, tap_dollar_offset - 1, bits.at(e));
            return;
        }
        if (distance(e, sync_frame) <= 2 && good(after) && frame(after) == sync_frame) {
            last = pos = e; // a damaged sync byte inside the leader
            return;
        }
        if (distance(e, dollar_frame) <= 2 && syncs >= 3) {
            int framed = 0;
            for (std::uint64_t h = e + period, i = 0; i < 9; ++i, h += period)
                framed += good(h);
            if (framed >= 6) {
                open_file(e, last);
                note(damage_kind::dollar, tap_dollar_offset, bits.at(e));
                return;
            }
        }
        note_leader_alone();
        stage = hunting;
        pos = e;
    }

    void open_file(std::uint64_t dollar_at, std::uint64_t sync_at)
    {
        current = found_file{};
        current.format = format;
        const mark m = leader_mark;
        current.first_bit = m.image_bit;
        current.first_longs = m.longs;
        const mark sync = bits.at(sync_at);
        current.sync_bit = sync.image_bit;
        current.sync_longs = sync.longs;
        header_bytes = 0;
        length_doubtful = false;
        had_loss = false;
        worst_loss = lost_event{};
        doubt_spot = -1;
        address_doubt = 0;
        stage = header;
        last = pos = dollar_at;
    }

    // Takes the next byte of a header or a name; false when there was none.
    template <class Take> bool take_bytes(int want, std::uint64_t ones_limit, Take take)
    {
        const step r = next_byte(last, want, ones_limit);
        if (r.ended)
            return false;
        if (pause(r))
            note(damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
        // Bytes may have been lost where the alignment changed: in a header or a name
        // nothing counts them, so what follows is in doubt.
        for (std::size_t i = 0; i < r.slots; ++i) {
            const std::uint64_t c = r.slot_from + i * period;
            if (r.slots_on_clock && in_step(c)) {
                judge(c, file_byte());
                taking_doubtful = false;
            } else {
                note(damage_kind::lost_sync, file_byte(), bits.at(c));
                taking_doubtful = true;
            }
            if (!take(c))
                return true;
        }
        taking_doubtful = r.resynced || r.shifted;
        if (taking_doubtful) {
            note(damage_kind::lost_sync, file_byte() > 4 ? file_byte() - 1 : file_byte(), bits.at(r.at));
            if (doubt_spot < 0 && !current.damages.empty())
                doubt_spot = static_cast<long>(current.damages.size()) - 1;
        }
        if (stage != name || !name_ends_at(r.at))
            judge(r.at, file_byte());
        take(r.at);
        return true;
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

    void in_header_or_name()
    {
        bool done = false;
        // Frames sure to follow: the rest of the header and the name's 0x00.
        const int want = stage == header ? 10 - static_cast<int>(header_bytes) : 2;
        const bool got = take_bytes(want, 2 * period, [&](std::uint64_t c) {
            last = pos = c;
            if (stage == header) {
                if (!parity_at(c) && header_bytes >= 4 && header_bytes <= 7)
                    address_doubt |= 1u << header_bytes;
                if (taking_doubtful && header_bytes <= 7)
                    address_doubt |= 1u << 8; // shifted: nothing to put right
                length_doubtful = address_doubt != 0;
                current.file.header[header_bytes++] = value_at(c);
                if (header_bytes == 9)
                    stage = name;
                return stage == header;
            }
            const std::uint8_t v = value_at(c);
            if (name_ends_at(c)) {
                if (v != 0 || !parity_at(c) || bits.value(c) != 0)
                    note(damage_kind::name_end, file_byte(), bits.at(c));
                done = true;
                return false;
            }
            if (current.file.name.size() == 16) {
                note(damage_kind::name_unended, file_byte(), bits.at(c));
                done = true;
                return false;
            }
            current.file.name += static_cast<char>(v);
            return true;
        });
        if (!got) {
            end_data(true, bits.at(last + period));
            return;
        }
        if (done) {
            // After a change of alignment the rest of the header and the name are in doubt.
            if (doubt_spot >= 0) {
                damage& d = current.damages[static_cast<std::size_t>(doubt_spot)];
                d.count = static_cast<std::size_t>(std::max(1L, file_byte() - d.file_byte));
                doubt_spot = -1;
            }
            if (length_doubtful)
                note(damage_kind::length_doubtful, tap_header_offset + 4, bits.at(last)); // the end address
            expected = length_doubtful ? max_data : current.file.announced_length();
            stage = gap;
        }
    }

    void in_gap()
    {
        // The 1s after the name, however many; then the data's first frame.
        if (expected == 0) {
            end_data(false, bits.at(last + period));
            return;
        }
        const std::uint64_t stop = safe_end();
        std::uint64_t x = std::max(pos, last + period);
        while (x < stop && bits.value(x) == 1)
            ++x;
        pos = x;
        if (x >= stop && !finishing)
            return; // more to come
        stage = data;
        const int want = static_cast<int>(std::min<std::size_t>(3, expected));
        step r;
        if (locked(x, want) || (want > 1 && locked(x + period, want - 1))) {
            r.at = x;
        } else {
            r = search(x, want, r);
            if (r.ended) {
                end_data(true, bits.at(x));
                return;
            }
            // One long wave in the gap just before the first byte: the gap has no clock
            // to be off, and no byte was lost there.
            std::size_t zeros = 0;
            for (std::uint64_t y = x; y < r.at && zeros < 2; ++y)
                zeros += bits.value(y) == 0;
            if (r.resynced && r.slots == 0 && zeros == 1) {
                r.resynced = false;
                r.lone_wave = true;
                r.lone_at = x;
            }
        }
        take_data(r);
    }

    void take_data(const step& r)
    {
        std::vector<std::uint8_t>& d = current.file.data;
        if (pause(r) || (r.lone_wave && d.empty()))
            note(damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
        if (!d.empty() && (r.resynced || r.shifted) && !r.lone_wave)
            missing_by_clock(r);
        if (r.slots > 0) {
            std::size_t lost = 0;
            for (std::size_t i = 0; i < r.slots && d.size() < expected; ++i) {
                const std::uint64_t c = r.slot_from + i * period;
                if (r.slots_on_clock && in_step(c)) {
                    judge(c, file_byte());
                } else {
                    note(damage_kind::lost_sync, file_byte(), bits.at(c));
                    ++lost;
                }
                d.push_back(value_at(c));
            }
            if (lost > 0)
                loss_at({d.size(), lost, bits.at(r.slot_from)});
            // The first frame of the new alignment may hold the last waves of what was
            // lost (hiss frames by chance): it is in doubt too.
            if (lost > 0 && d.size() < expected)
                note(damage_kind::lost_sync, file_byte(), bits.at(r.at));
        } else if (r.resynced || r.shifted) {
            // A wave lost or added in the byte before, or between: that byte is in doubt;
            // before the first, the bits after the gap that framed nothing were one.
            note(damage_kind::lost_sync, d.empty() ? file_byte() : file_byte() - 1, bits.at(d.empty() ? r.at : last));
            loss_at({d.size(), 0, bits.at(r.at), r.lone_wave && !pause(r)});
        }
        if (d.size() >= expected) {
            end_data(false, bits.at(r.at));
            return;
        }
        d.push_back(judge(r.at, file_byte()));
        last = pos = r.at;
        if (d.size() == 1)
            phantom_first = d[0] == 0xFF;
        if (d.size() >= expected) {
            // One byte too many before the silence: the first, a lone long wave in the gap
            // that framed as 0xFF, was none.
            const step more = next_byte(r.at, 1, 2 * period + 4);
            // Or a byte gained where the frames lost their alignment (a wave too many): the
            // one before the new alignment goes, and the bytes after it keep their places.
            const bool tight = !more.ended && more.at == r.at + period &&
                               !(frame(more.at) == sync_frame && leader_ahead(more.at));
            if (tight && !length_doubtful && (phantom_first || (had_loss && worst_loss.at > 0))) {
                if (phantom_first) {
                    d.erase(d.begin());
                    note(damage_kind::lone_wave, tap_data_offset(current.file), bits.at(more.at));
                } else {
                    d.erase(d.begin() + static_cast<long>(worst_loss.at - 1));
                    note(damage_kind::lost_sync, tap_data_offset(current.file) + static_cast<long>(worst_loss.at) - 1,
                         worst_loss.where);
                }
                d.push_back(judge(more.at, file_byte()));
                last = pos = more.at;
            }
            end_data(false, bits.at(last + period));
        }
    }

    // Bytes that the byte clock says were lost where the frames lost their alignment: the
    // bits between the last frame and the new one hold more byte periods than bytes were
    // read there. They are missing here, placeholders keep the later bytes' addresses.
    // (A run of 1s as long as a byte there is silence, whose length counts no bytes.)
    void missing_by_clock(const step& r)
    {
        std::vector<std::uint8_t>& d = current.file.data;
        const std::uint64_t from = last + period, to = r.slots > 0 ? r.slot_from : r.at;
        if (to <= from || to - last < 2 * spacing - spacing / 2)
            return;
        std::uint64_t ones = 0;
        for (std::uint64_t x = from; x < to; ++x) {
            ones = bits.value(x) == 1 ? ones + 1 : 0;
            if (ones >= period)
                return;
        }
        const std::size_t between = static_cast<std::size_t>((to - last + spacing / 2) / spacing) - 1;
        const std::size_t room = expected > d.size() + r.slots + 1 ? expected - d.size() - r.slots - 1 : 0;
        const std::size_t n = std::min(between, room);
        if (n == 0)
            return;
        note(damage_kind::bytes_missing, file_byte(), bits.at(from), n);
        d.insert(d.end(), n, 0x00);
        current.placeholders += n;
        loss_at({d.size(), n, bits.at(from)});
    }

    void in_data()
    {
        const std::size_t have = current.file.data.size();
        const int want = static_cast<int>(std::min<std::size_t>(3, expected - have));
        const step r = next_byte(last, want, 2 * period + 4);
        if (r.ended && name_went_on()) {
            stage = gap; // the real gap is the silence here
            return;
        }
        if (r.ended) {
            end_data(true, bits.at(last + period));
            return;
        }
        if (frame(r.at) == sync_frame && leader_ahead(r.at)) {
            // The next file's leader: this file's data ends here.
            if (!length_doubtful)
                note(damage_kind::leader_in_data, file_byte(), bits.at(r.at));
            end_data(true, bits.at(r.at));
            pos = r.at;
            return;
        }
        take_data(r);
    }

    // A few bytes and a 0x00, then silence, where the header wants more (or its length is
    // in doubt): the silence taken for the gap after the name was damage inside it (hiss
    // that read as 1s), or bytes lost in the header made the name's bytes the header's
    // last, and these bytes are the rest of the name. They go back into it, in doubt; the
    // data is still to come.
    bool name_went_on()
    {
        std::vector<std::uint8_t>& d = current.file.data;
        const std::size_t name = current.file.name.size();
        if (d.size() < 2 || d.back() != 0x00 || name + d.size() - 1 > 16 || (!length_doubtful && d.size() >= expected) ||
            current.placeholders > 0)
            return false;
        for (std::size_t i = 0; i + 1 < d.size(); ++i)
            if (d[i] == 0x00)
                return false;
        const long old_end = tap_name_offset + static_cast<long>(name);
        std::vector<damage>& spots = current.damages;
        mark where = bits.at(last);
        for (std::size_t i = spots.size(); i > 0; --i) {
            damage& sp = spots[i - 1];
            if (sp.kind == damage_kind::name_end && sp.file_byte == old_end) {
                where = {sp.image_bit, sp.slow_longs};
                spots.erase(spots.begin() + static_cast<long>(i - 1));
                --current.spots_corrected;
            } else if (sp.file_byte > old_end) {
                --sp.file_byte; // the name's 0x00 was not where it was taken to be
            }
        }
        current.file.name.append(d.begin(), d.end() - 1);
        d.clear();
        had_loss = false;
        phantom_first = false;
        note(damage_kind::lost_sync, old_end, where, current.file.name.size() - name);
        return true;
    }

    // One address byte failed parity and the data, bounded by the silence after it, gives
    // a length that this byte with one bit changed announces: that bit was the wrong one.
    bool mend_address()
    {
        const std::size_t length = current.file.data.size();
        if (at_image_end || had_loss || current.placeholders > 0 || length == 0 || __builtin_popcount(address_doubt) != 1 ||
            (address_doubt >> 8) != 0)
            return false;
        std::uint8_t* h = current.file.header;
        const int k = __builtin_ctz(address_doubt);
        const unsigned start = static_cast<unsigned>(h[6] << 8 | h[7]), end = static_cast<unsigned>(h[4] << 8 | h[5]);
        unsigned implied;
        if (k <= 5) {
            if (start + length - 1 > 0xFFFF)
                return false;
            implied = static_cast<unsigned>(start + length - 1);
        } else {
            if (end + 1 < length)
                return false;
            implied = static_cast<unsigned>(end + 1 - length);
        }
        const unsigned other = k % 2 == 0 ? (implied & 0xFF) : (implied >> 8);
        const unsigned mine = k % 2 == 0 ? (implied >> 8) : (implied & 0xFF);
        if (h[k % 2 == 0 ? k + 1 : k - 1] != other || __builtin_popcount(mine ^ h[k]) > 1)
            return false;
        damage* parity = nullptr;
        std::size_t doubtful_length = current.damages.size();
        for (std::size_t i = 0; i < current.damages.size(); ++i) {
            damage& d = current.damages[i];
            if (d.kind == damage_kind::parity && d.file_byte == tap_header_offset + k)
                parity = &d;
            if (d.kind == damage_kind::length_doubtful)
                doubtful_length = i;
        }
        if (parity == nullptr || doubtful_length == current.damages.size())
            return false;
        h[k] = static_cast<std::uint8_t>(mine);
        parity->kind = damage_kind::address;
        current.damages.erase(current.damages.begin() + static_cast<long>(doubtful_length));
        current.spots_in_doubt -= 2;
        ++current.spots_corrected;
        return true;
    }

    // A header in doubt whose data was bounded by the next leader or silence: the data's
    // length fixes end - start. The address whose bytes passed parity is kept (the start,
    // when both or neither did), and the other rebuilt, so that the .TAP holds the file as
    // it came; the header stays in doubt.
    void rebuild_length()
    {
        std::uint8_t* h = current.file.header;
        const std::size_t length = current.file.data.size();
        if (length == 0 || length > 0x10000 || length == current.file.announced_length())
            return;
        const unsigned start = current.file.start(), end = current.file.end();
        const bool end_failed = (address_doubt & 0x30) != 0, start_failed = (address_doubt & 0xC0) != 0;
        unsigned new_start = start, new_end = end;
        if (start_failed && !end_failed && end + 1 >= length) {
            new_start = static_cast<unsigned>(end + 1 - length);
        } else if (start + length - 1 <= 0xFFFF) {
            new_end = static_cast<unsigned>(start + length - 1);
        } else if (end + 1 >= length) {
            new_start = static_cast<unsigned>(end + 1 - length);
        } else { // neither fits: the data up to the top of memory
            new_end = 0xFFFF;
            new_start = static_cast<unsigned>(0x10000 - length);
        }
        for (damage& d : current.damages)
            if (d.kind == damage_kind::length_doubtful)
                d.missing = current.file.announced_length(); // as read, for the report
        current.header_rebuilt = true;
        h[4] = static_cast<std::uint8_t>(new_end >> 8);
        h[5] = static_cast<std::uint8_t>(new_end);
        h[6] = static_cast<std::uint8_t>(new_start >> 8);
        h[7] = static_cast<std::uint8_t>(new_start);
    }

    void end_data(bool cut_short, mark where)
    {
        std::vector<std::uint8_t>& d = current.file.data;
        if (stage == data || stage == gap) {
            const std::size_t wanted = length_doubtful ? d.size() : current.file.announced_length();
            // A file cut off by the end of the capture (no more than a byte's worth of 1s
            // after its last frame) has its missing bytes at its end.
            const bool cut_off = finishing && bits.end() < last + 3 * period &&
                                 first_zero(last + period, bits.end()) == bits.end();
            if (d.size() < wanted) {
                const std::size_t missing = wanted - d.size();
                if (had_loss && !cut_off) {
                    // Bytes lost where the frames lost their alignment: placeholders there.
                    d.insert(d.begin() + static_cast<long>(worst_loss.at), missing, 0x00);
                    current.placeholders += missing;
                    note(damage_kind::bytes_missing, tap_data_offset(current.file) + static_cast<long>(worst_loss.at),
                         worst_loss.where, missing);
                } else {
                    current.data_missing = missing;
                    note(damage_kind::data_short, file_byte(), where, 1, missing);
                }
            }
        } else {
            // Cut off in the header or the name.
            current.data_missing = current.file.announced_length();
            note(damage_kind::data_short, file_byte(), where, 1, current.data_missing);
        }
        (void)cut_short;
        if (stage == data && length_doubtful && !mend_address())
            rebuild_length();
        // The file spans up to its last frame's last bit: the next leader may begin right after.
        const mark end = bits.at(last + period - 1);
        current.last_bit = std::max(current.first_bit, std::min(where.image_bit, end.image_bit));
        current.last_longs = std::min(where.longs, end.longs);
        found->push_back(std::move(current));
        current = found_file{};
        stage = hunting;
        pos = std::max(pos, last + period);
    }
};

// Slow format: runs of alike waves into tape bits. A run too short to be a bit between
// two runs of the other kind is a wave or two read wrong: it joins them. An inverted
// signal makes every run of short waves one short and every run of long ones one long;
// that is seen over the runs and allowed for.
struct slow_bits {
    explicit slow_bits(file_reader* r) : reader(r) {}
    file_reader* reader;
    struct run {
        int value = -1;
        std::uint64_t length = 0;
        mark start;
        bool merged = false;
        bool malformed = false;
        std::uint64_t outvoted = 0; // waves of the other kind joined into it
    };
    run current, queue[4];
    int queued = 0;
    int polarity = 0; // > 0: inverted
    std::uint64_t longs = 0;
    std::uint64_t latest = 0; // the image bit of the latest wave: no bit of a run lies past it
    int slow_nearby = 0;      // blocks to go since one that looked like a slow signal
    bool pending_doubt = false;

    // A block of waves. Where they change between short and long more often than any
    // slow signal does (a fast signal, noise), they are one run that frames nothing.
    void waves(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n)
    {
        std::size_t i = 0;
        for (; i + 64 <= n; i += 64) {
            std::uint64_t values = 0, bad = 0;
            for (unsigned k = 0; k < 64; k += 8) {
                const std::uint64_t w = load8(flags + i + k);
                values |= std::uint64_t{low_bits8(w)} << k;
                bad |= std::uint64_t{low_bits8(w >> 1)} << k;
            }
            // Bit k set: wave k differs from the one before it.
            const std::uint64_t changes = (values ^ (values << 1)) & ~std::uint64_t{1};
            const int ones = ones_in(values);
            // Runs no slow bit makes: short waves fewer than six, long ones fewer than three.
            const std::uint64_t z = ~values;
            const std::uint64_t one_starts = values & ~(values << 1), zero_starts = z & ~(z << 1);
            const std::uint64_t six_ones = values & values >> 1 & values >> 2 & values >> 3 & values >> 4 & values >> 5;
            const std::uint64_t three_zeros = z & z >> 1 & z >> 2;
            // (Runs cut by the block's edges do not count; a flipped wave makes two.)
            const int odd_runs = ones_in(one_starts & ~six_ones & (~std::uint64_t{0} >> 6) & ~std::uint64_t{1}) +
                                 ones_in(zero_starts & ~three_zeros & (~std::uint64_t{0} >> 3) & ~std::uint64_t{1});
            // Near a slow signal (the reader lags behind these waves) or inside a slow file
            // only what is beyond any reading is given up.
            if (odd_runs <= 1 && ones_in(changes) >= 4)
                slow_nearby = 256;
            else if (slow_nearby > 0)
                --slow_nearby;
            if (odd_runs >= (slow_nearby > 0 || reader->stage != file_reader::hunting ? 12 : 3)) {
                if (current.length == 0) {
                    current.value = static_cast<int>(values & 1);
                    current.start = {offsets[i], longs};
                }
                current.length += 64;
                current.merged = true;
                current.outvoted += 64;
                current.malformed |= bad != 0;
                longs += static_cast<std::uint64_t>(64 - ones);
                latest = offsets[i + 63];
                continue;
            }
            // Run by run: from each change to the next.
            std::uint64_t rest = changes | std::uint64_t{1};
            while (rest != 0) {
                const unsigned a = static_cast<unsigned>(__builtin_ctzll(rest));
                rest &= rest - 1;
                const unsigned b = rest ? static_cast<unsigned>(__builtin_ctzll(rest)) : 64;
                const int value = static_cast<int>((values >> a) & 1);
                if (value != current.value) {
                    close();
                    current.value = value;
                    current.length = 0;
                    current.start = {offsets[i + a], longs};
                    current.merged = false;
                    current.malformed = false;
                    current.outvoted = 0;
                }
                const std::uint64_t span = b == 64 ? ~std::uint64_t{0} << a : ((std::uint64_t{1} << b) - 1) & (~std::uint64_t{0} << a);
                current.length += b - a;
                current.malformed |= (bad & span) != 0;
                if (value == 0)
                    longs += b - a;
            }
            latest = offsets[i + 63];
        }
        for (; i < n; ++i)
            wave(flags[i] & 1, offsets[i], (flags[i] & bit_malformed) != 0);
    }

    void wave(int bit, std::uint64_t offset, bool malformed)
    {
        if (bit != current.value) {
            close();
            current.value = bit;
            current.length = 0;
            current.start = {offset, longs};
            current.merged = false;
            current.malformed = false;
            current.outvoted = 0;
        }
        ++current.length;
        current.malformed |= malformed;
        latest = offset;
        longs += bit == 0;
    }

    static bool noise(const run& r) { return r.length < (r.value == 1 ? 4u : 2u); }

    // How far a run is from a whole number of bits.
    static std::uint64_t error(std::uint64_t length, int value)
    {
        const std::uint64_t unit = value == 1 ? 8 : 4, rest = length % unit;
        return std::min(rest, unit - rest);
    }

    // Runs i, i + 1 and i + 2 become one.
    void join(int i)
    {
        queue[i].length += queue[i + 1].length + queue[i + 2].length;
        queue[i].merged = true;
        queue[i].malformed |= queue[i + 1].malformed || queue[i + 2].malformed;
        queue[i].outvoted += queue[i + 1].length + queue[i + 1].outvoted + queue[i + 2].outvoted;
        for (int k = i + 1; k + 2 < queued; ++k)
            queue[k] = queue[k + 2];
        queued -= 2;
    }

    void close()
    {
        if (current.length == 0)
            return;
        queue[queued++] = current;
        for (bool joined = true; joined;) {
            joined = false;
            // A short run between two whole ones of the other kind: a wave read wrong.
            if (queued >= 3 && noise(queue[1]) && !noise(queue[2]) && queue[0].value == queue[2].value) {
                join(0);
                joined = true;
            } else if (queued == 4 && noise(queue[1]) && noise(queue[2]) && !noise(queue[3]) &&
                       queue[0].value == queue[2].value) {
                // Two short runs side by side: the one whose joining leaves whole bits.
                const std::uint64_t left = error(queue[0].length + queue[1].length + queue[2].length, queue[0].value) +
                                           error(queue[3].length, queue[3].value);
                const std::uint64_t right = error(queue[0].length, queue[0].value) +
                                            error(queue[1].length + queue[2].length + queue[3].length, queue[1].value);
                join(left <= right ? 0 : 1);
                joined = true;
            }
        }
        // What can no longer be joined goes on.
        while (queued >= 2 && (!noise(queue[1]) || queued == 4)) {
            emit(queue[0]);
            for (int k = 0; k + 1 < queued; ++k)
                queue[k] = queue[k + 1];
            --queued;
        }
    }

    // last: the run the image ends in, cut short where the capture stopped.
    void emit(const run& r, bool last = false)
    {
        const std::uint64_t unit = r.value == 1 ? 8 : 4;
        const std::uint64_t rest = r.length % unit;
        if (!r.merged) {
            if (rest == 0)
                polarity = std::max(polarity - 1, -6);
            else if (rest == (r.value == 1 ? 7u : 1u))
                polarity = std::min(polarity + 1, 6);
        }
        std::uint64_t length = r.length;
        if (polarity > 0)
            length = r.value == 1 ? length + 1 : length - 1;
        const std::uint64_t n = last ? (length + unit - 1) / unit : (length + unit / 2) / unit;
        const std::uint64_t off = length > n * unit ? length - n * unit : n * unit - length;
        std::uint8_t flags = static_cast<std::uint8_t>(r.value);
        if (r.malformed)
            flags |= bit_malformed;
        if (last || (r.value == 1 && n >= period))
            ; // nothing after it to judge it by; or a silence, whose length frames nothing
        else if (off + r.outvoted == 1)
            flags |= bit_outvoted; // one wave read wrong, and the rest outvote it
        else if (off != 0 || r.outvoted != 0 || n == 0)
            flags |= bit_doubtful;
        if (n == 0) {
            pending_doubt = true;
            return;
        }
        if (pending_doubt)
            flags |= bit_doubtful;
        pending_doubt = false;
        const std::uint64_t wave_bits = r.value == 1 ? 2 : 3;
        reader->push_run(flags, n, r.start.image_bit, unit * wave_bits, latest, r.start.longs, r.value == 1 ? 0 : unit,
                         longs);
    }

    void finish()
    {
        close();
        current.length = 0;
        for (int i = 0; i < queued; ++i)
            emit(queue[i], i + 1 == queued);
        queued = 0;
    }
};

struct both_formats {
    std::vector<found_file> fast_files, slow_files;
    std::vector<stray> strays, pulse_strays;
    file_reader fast{tape_format::fast, &fast_files, &strays};
    file_reader slow{tape_format::slow, &slow_files, &strays};
    slow_bits slow_runs{&slow};
    pulse_reader pulses;
    // Waves are handed on in blocks, written straight after the end of the fast reader's
    // window (which has room for one past its capacity), and read by the slow one there.
    static constexpr std::size_t block = 4096;
    static_assert(block + 4 <= bit_window::slack, "a block fits after a full window");
    std::uint8_t* flags = fast.bits.flags.data();
    std::uint64_t* offsets = fast.bits.image_bit.data();
    std::size_t held = 0;

    // A byte of well-formed pulses: four places written whatever their count, no branch.
    void simple(const pulse_step& s, std::uint64_t at)
    {
        const std::size_t h = held;
        std::uint64_t* o = offsets + h;
        o[0] = at + s.start_bits[0];
        o[1] = at + s.start_bits[1];
        o[2] = at + s.start_bits[2];
        o[3] = at + s.start_bits[3];
        std::memcpy(flags + h, &s.wave_bytes, sizeof s.wave_bytes);
        held = h + s.count;
        if (held >= block)
            hand_on();
    }

    void wave(int bit, std::uint64_t offset, bool bad)
    {
        flags[held] = static_cast<std::uint8_t>(bit | (bad ? bit_malformed : 0));
        offsets[held] = offset;
        if (bad)
            note_malformed(offset);
        if (++held >= block)
            hand_on();
    }

    // Malformed pulses, as runs of them close together: where they are decides whose
    // they are once the files are known. Runs are joined more loosely when there are
    // very many, so that their list stays small.
    struct pulse_run {
        std::uint64_t first, last, count;
    };
    std::vector<pulse_run> pulse_runs;
    std::uint64_t pulse_join = 32; // image bits between two runs that are still one

    void note_malformed(std::uint64_t offset)
    {
        if (!pulse_runs.empty() && offset - pulse_runs.back().last <= pulse_join) {
            pulse_runs.back().last = offset;
            ++pulse_runs.back().count;
            return;
        }
        if (pulse_runs.size() == max_pulse_runs) {
            pulse_join *= 4;
            std::size_t kept = 0;
            for (const pulse_run& r : pulse_runs)
                if (kept > 0 && r.first - pulse_runs[kept - 1].last <= pulse_join) {
                    pulse_runs[kept - 1].last = r.last;
                    pulse_runs[kept - 1].count += r.count;
                } else {
                    pulse_runs[kept++] = r;
                }
            pulse_runs.resize(kept);
        }
        pulse_runs.push_back({offset, offset, 1});
    }
    static constexpr std::size_t max_pulse_runs = 4096;

    void hand_on()
    {
        fast.take_block(held);
        const std::size_t at = fast.bits.used - held; // the block, moved if the window dropped bits
        slow_runs.waves(fast.bits.flags.data() + at, fast.bits.image_bit.data() + at, held);
        held = 0;
        flags = fast.bits.flags.data() + fast.bits.used;
        offsets = fast.bits.image_bit.data() + fast.bits.used;
    }

    void feed(const std::uint8_t* bytes, std::size_t n) { pulses.feed(bytes, n, *this); }

    tape_report finish();
    void place_pulses(tape_report& report);
};

bool inside(std::uint64_t bit, const found_file& f) { return bit >= f.first_bit && bit <= f.last_bit; }

// Each run of malformed pulses belongs to the files it lies in and, for what lies
// outside them, to the stretch between files (split by its image bits, as a run is
// dense); what lies outside is listed, the runs of one stretch together.
void both_formats::place_pulses(tape_report& report)
{
    std::size_t file = 0;
    std::size_t open = 0; // the latest outside stretch, still joinable, plus one
    auto outside = [&](std::uint64_t first, std::uint64_t last, std::uint64_t count) {
        if (count == 0)
            return;
        report.damage_outside_files += count;
        if (open != 0 && first - pulse_strays[open - 1].end_bit <= image_bits_per_second) {
            pulse_strays[open - 1].end_bit = last;
            pulse_strays[open - 1].pulses += count;
            return;
        }
        stray s{stray::malformed, first, last};
        s.pulses = count;
        pulse_strays.push_back(s);
        open = pulse_strays.size();
    };
    for (const pulse_run& r : pulse_runs) {
        while (file < report.files.size() && report.files[file].last_bit < r.first)
            ++file;
        std::uint64_t from = r.first, left = r.count;
        const double per_bit = static_cast<double>(r.count) / static_cast<double>(r.last - r.first + 1);
        for (std::size_t k = file; k < report.files.size() && report.files[k].first_bit <= r.last && left > 0; ++k) {
            found_file& f = report.files[k];
            if (f.first_bit > from) {
                const std::uint64_t n = std::min<std::uint64_t>(
                    left, static_cast<std::uint64_t>(per_bit * static_cast<double>(f.first_bit - from) + 0.5));
                outside(from, f.first_bit - 1, n);
                left -= n;
                from = f.first_bit;
            }
            const std::uint64_t to = std::min(f.last_bit, r.last);
            const std::uint64_t n =
                to == r.last ? left
                             : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(
                                                                 per_bit * static_cast<double>(to - from + 1) + 0.5));
            f.malformed_pulses += n;
            left -= n;
            from = to + 1;
            open = 0;
        }
        if (left > 0)
            outside(std::max(from, r.first), r.last, left);
    }
}

tape_report both_formats::finish()
{
    pulses.finish(*this);
    hand_on();
    slow_runs.finish();
    const mark end_fast{pulses.bits_seen, 0};
    fast.finish(end_fast);
    slow.finish({pulses.bits_seen, slow_runs.longs});
    tape_report report;
    report.image_bits = pulses.bits_seen;
    std::vector<found_file> all = std::move(fast_files);
    all.insert(all.end(), std::make_move_iterator(slow_files.begin()), std::make_move_iterator(slow_files.end()));
    std::stable_sort(all.begin(), all.end(),
                     [](const found_file& a, const found_file& b) { return a.first_bit < b.first_bit; });
    // Where the two readings overlap, the file that starts first is the real one.
    // One reading's files follow each other, though the marks of slow bits may make the
    // next one's start touch the end of the one before.
    for (found_file& f : all) {
        if (!report.files.empty() && f.first_bit <= report.files.back().last_bit) {
            found_file& before = report.files.back();
            if (before.format != f.format || f.first_bit <= before.first_bit)
                continue;
            before.last_bit = f.first_bit - 1;
        }
        report.files.push_back(std::move(f));
    }
    place_pulses(report);

    // Tape time: a slow long wave lasts 4/4800 s where the image gives it 3.
    auto seconds = [&](std::uint64_t image_bit, std::uint64_t longs, bool slow_mark) {
        std::uint64_t extra = 0;
        for (const found_file& f : report.files) {
            if (f.format != tape_format::slow || f.first_bit > image_bit)
                continue;
            if (slow_mark && inside(image_bit, f))
                extra += longs >= f.first_longs ? longs - f.first_longs : 0;
            else if (f.last_bit <= image_bit)
                extra += f.last_longs - f.first_longs;
        }
        return static_cast<double>(image_bit + extra) / image_bits_per_second;
    };
    for (found_file& f : report.files) {
        const bool slow_file = f.format == tape_format::slow;
        f.seconds = seconds(f.first_bit, f.first_longs, slow_file);
        f.sync_seconds = seconds(f.sync_bit, f.sync_longs, slow_file);
        for (damage& d : f.damages)
            d.seconds = seconds(d.image_bit, d.slow_longs, slow_file);
    }
    std::stable_sort(strays.begin(), strays.end(),
                     [](const stray& a, const stray& b) { return a.image_bit < b.image_bit; });
    // What lies within a file, or within a longer run of bytes of the other format,
    // is that signal read in the wrong format.
    std::vector<stray> kept;
    std::size_t file = 0;
    for (const stray& s : strays) {
        while (file < report.files.size() && report.files[file].last_bit < s.image_bit)
            ++file;
        if (file < report.files.size() && s.end_bit >= report.files[file].first_bit)
            continue;
        kept.push_back(s);
    }
    std::vector<stray> fragments[2];
    for (const stray& s : kept)
        if (s.kind == stray::fragment)
            fragments[s.format == tape_format::slow].push_back(s);
    std::size_t next_fragment[2] = {0, 0};
    for (stray& s : kept) {
        if (s.kind != stray::fragment) {
            const int other = s.format == tape_format::fast;
            const std::vector<stray>& f = fragments[other];
            std::size_t& j = next_fragment[other];
            while (j < f.size() && f[j].end_bit < s.image_bit)
                ++j;
            if (j < f.size() && f[j].image_bit <= s.end_bit)
                continue;
        }
        s.seconds = seconds(s.image_bit, s.slow_longs, false);
        report.stray_bytes += s.bytes_found;
        report.strays.push_back(s);
    }
    for (stray& s : pulse_strays)
        s.seconds = seconds(s.image_bit, 0, false);
    const std::size_t framed = report.strays.size();
    report.strays.insert(report.strays.end(), pulse_strays.begin(), pulse_strays.end());
    std::inplace_merge(report.strays.begin(), report.strays.begin() + static_cast<long>(framed), report.strays.end(),
                       [](const stray& a, const stray& b) { return a.image_bit < b.image_bit; });
    report.tape_seconds = seconds(report.image_bits, 0, false);
    return report;
}

} // namespace

tape_report decode_tape_stream(std::FILE* in, bool& read_failed)
{
    both_formats d;
    static unsigned char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        d.feed(buf, n);
    read_failed = std::ferror(in) != 0;
    return d.finish();
}

tape_report decode_tape(const std::vector<std::uint8_t>& image)
{
    both_formats d;
    d.feed(image.data(), image.size());
    return d.finish();
}

bool damage_corrected(damage_kind kind)
{
    switch (kind) {
    case damage_kind::stop_bit:
    case damage_kind::start_bit:
    case damage_kind::slow_bit:
    case damage_kind::lone_wave:
    case damage_kind::sync_byte:
    case damage_kind::dollar:
    case damage_kind::name_end:
    case damage_kind::address:
        return true;
    default:
        return false;
    }
}

const char* damage_name(damage_kind kind)
{
    switch (kind) {
    case damage_kind::parity:
        return "parity failure";
    case damage_kind::pulse:
        return "malformed pulse";
    case damage_kind::slow_waves:
        return "waves that make no whole slow bit";
    case damage_kind::data_short:
        return "data ended early";
    case damage_kind::bytes_missing:
        return "bytes missing";
    case damage_kind::lost_sync:
        return "bytes read out of step";
    case damage_kind::length_doubtful:
        return "length in doubt";
    case damage_kind::leader_in_data:
        return "next leader inside the data";
    case damage_kind::name_unended:
        return "name without its 0x00";
    case damage_kind::stop_bit:
        return "corrected stop bit";
    case damage_kind::start_bit:
        return "corrected start bit";
    case damage_kind::slow_bit:
        return "corrected slow bit";
    case damage_kind::lone_wave:
        return "corrected lone long wave";
    case damage_kind::sync_byte:
        return "corrected sync byte";
    case damage_kind::dollar:
        return "corrected 0x24";
    case damage_kind::name_end:
        return "corrected end of name";
    case damage_kind::address:
        return "corrected header address";
    }
    return "damage";
}
