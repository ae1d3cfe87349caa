/*
 * Feeds tape bits into a sliding window and moves a reader through it, normally 1400 bits behind
 * the newest bit so that each move can see what follows. Fast format comes in blocks through
 * take_block, slow format as runs of alike bits through push_run. Both lead to run_until, which
 * repeats moves chosen by the current stage. finish must come last, as it lets the reader use up
 * the bits held back and closes what is still open.
 */
#include "tape/decoder/files.h"

#include <algorithm>

namespace decoder {

void file_reader::take_block(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n)
{
    while (n > 0) {
        // Up to 4096 bits behind the reader are kept. The min stops the subtraction wrapping near
        // the tape's start.
        if (bits.used + n > bit_window::capacity)
            bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)));
        const std::size_t room = std::min(n, bit_window::capacity - bits.used);
        bits.append(flags, offsets, room);
        flags += room;
        offsets += room;
        n -= room;
        if (bits.end() - pos > lookahead)
            run_until(bits.end() - lookahead);
    }
}

void file_reader::push(std::uint8_t flags, mark m)
{
    bits.add(flags, m);
    if (bits.end() - pos > lookahead)
        run_until(bits.end() - lookahead);
    // Dropping waits until the reader has moved, and leaves the free slot that the next add needs.
    if (bits.full())
        bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)));
}

void file_reader::push_run(std::uint8_t flags, std::uint64_t n, std::uint64_t bit0, std::uint64_t bit_step, std::uint64_t bit_cap, std::uint64_t longs0, std::uint64_t longs_step, std::uint64_t longs_cap)
{
    const bool with_longs = !bits.longs.empty();
    for (std::uint64_t i = 0; i < n;) {
        // Hunting a lookahead behind, where each push moves the reader one bit on and
        // nothing more: its bit is a 0 whose frame is neither a sync byte nor good (read
        // before the push, which lies far past that frame). Noise read as slow waves.
        if (stage == hunting && outside.run_bytes == 0 && !finishing && pos + lookahead == bits.end()) {
            std::uint8_t* const fl = bits.flags.data();
            std::uint64_t* const ib = bits.image_bit.data();
            std::uint64_t* const lg = bits.longs.data();
            std::size_t u = bits.used;
            std::uint64_t p = pos;
            // The window's last slot is left for push, which makes room once it is full.
            while (i < n && u + 1 < bit_window::capacity) {
                const unsigned f = fr.frame(p); // far behind the end: whole in the window
                if ((f & 1) != 0 || f == sync_frame || fr.good_frame(f))
                    break;
                fl[u] = flags;
                ib[u] = std::min(bit_cap, bit0 + i * bit_step);
                if (with_longs)
                    lg[u] = std::min(longs_cap, longs0 + i * longs_step);
                ++u;
                ++p;
                ++i;
            }
            // The new length is stored only here, so inside the loop frame() takes the bits just
            // added for 1s. After at most 1400 steps p meets one as a start bit and the loop
            // breaks.
            bits.used = u;
            pos = p;
        }
        if (i == n)
            break;
        const std::uint64_t end = bits.end();
        std::uint64_t quiet = 0;
        // Bits that can be added before the reader must move: with 1390 ahead of it, 10 go in
        // here, and the next goes through push, which makes 1401 and runs the reader.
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

void file_reader::run_until(std::uint64_t until)
{
    while (pos < until) {
        if (stage == data && data_run(until))
            continue;
        act();
    }
}

void file_reader::finish(mark end)
{
    bits.end_mark = end;
    finishing = true;
    const std::uint64_t stop = bits.end();
    // The trailing 1s that may be the capture's: in fast format a wave each, in slow the
    // last bit, which so few waves could have made.
    std::uint64_t unsure = 0;
    if (padded_waves > 0) {
        const std::uint64_t most = format == tape_format::fast ? padded_waves : 1;
        while (unsure < most && unsure < stop && bits.value(stop - 1 - unsure) == 1)
            ++unsure;
    }
    // With 3 padded waves in fast format, stop at 1000 and the last bits 1, this is 997: a frame
    // at 987 arrived whole, one at 988 did not.
    sure_end = stop - unsure;
    run_until(stop);
    end_run();
    if (stage == leader)
        note_leader_alone();
    file.at_image_end = true;
    if (in_file())
        end_data(end);
}

void file_reader::act()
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

} // namespace decoder
