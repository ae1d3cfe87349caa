// Reading a pulse image back: each 1 opens a pulse, one 0 after it is a captured 1,
// two are a captured 0; 1s with no 0 after them up to the end are the completion.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

// Fed the image in blocks of bytes; hands each pulse to the sink as soon as it has
// ended: sink.wave(bit, offset, malformed), offset the image bit where it begins,
// malformed when it was not 1,0 or 1,0,0 (read as a 1 when no 0 followed its 1, as a
// 0 when three or more did). A byte of well-formed pulses is handed on whole, by a
// table: sink.simple(step, offset of the byte).
struct pulse_step;
struct pulse_reader {
    std::uint64_t bits_seen = 0;
    int completion_bits = 0;

    template <class Sink> void feed(const std::uint8_t* bytes, std::size_t n, Sink& sink);
    template <class Sink> void finish(Sink& sink);

private:
    template <class Sink> void one_at(std::uint64_t at, Sink& sink);
    template <class Sink> void slow_byte(std::uint8_t byte, Sink& sink);
    bool seen_one = false;
    std::uint64_t last_one = 0;  // the latest 1
    std::uint64_t run_first = 0; // the first of the 1s in a row that end at last_one
};

template <class Sink> inline void pulse_reader::one_at(std::uint64_t at, Sink& sink)
{
    if (!seen_one) {
        if (at > 0) // 0s before the first 1: one pulse without its 1, however long
            sink.wave(0, 0, true);
        seen_one = true;
        run_first = last_one = at;
        return;
    }
    const std::uint64_t gap = at - last_one;
    if (gap == 1) { // still in a run of 1s: known only later whether it is the completion
        last_one = at;
        return;
    }
    for (std::uint64_t o = run_first; o < last_one; ++o) // 1s that no 0 followed
        sink.wave(1, o, true);
    sink.wave(gap == 2 ? 1 : 0, last_one, gap > 3);
    run_first = last_one = at;
}

// The pulses of one image byte that follows a well-formed pulse which began `d` bits
// before it (1 to 3): every pulse 1,0 or 1,0,0, and one left open at its end.
struct pulse_step {
    std::uint8_t count = 0; // pulses ended in the byte; 0: not this simple, read bit by bit
    std::uint8_t bits = 0;  // their captured bits, the first in bit 0
    std::uint8_t open = 0;  // where the open pulse began, bits before the byte's end
    std::int8_t start[4] = {}; // where each began, from the byte's first bit (the first before it)
    std::uint32_t wave_bytes = 0; // the captured bits a byte each, the first lowest; 0 past count
    std::uint64_t start_bits[4] = {}; // start, as added to an image offset (wrapping below 0)
};

struct pulse_table {
    pulse_step step[4][256]; // d = 0: not after a well-formed pulse, never simple
    pulse_table()
    {
        for (int d = 1; d <= 3; ++d)
            for (int byte = 0; byte < 256; ++byte) {
                pulse_step s;
                int last = -d;
                bool simple = true;
                for (int p = 0; p < 8; ++p) {
                    if (!((byte >> (7 - p)) & 1))
                        continue;
                    const int gap = p - last;
                    simple = simple && (gap == 2 || gap == 3) && s.count < 4;
                    if (!simple)
                        break;
                    s.bits = static_cast<std::uint8_t>(s.bits | (gap == 2) << s.count);
                    s.start[s.count++] = static_cast<std::int8_t>(last);
                    last = p;
                }
                if (!simple || s.count == 0 || 8 - last > 3) {
                    s = pulse_step{};
                } else {
                    s.open = static_cast<std::uint8_t>(8 - last);
                    for (unsigned k = 0; k < s.count; ++k) {
                        s.wave_bytes |= static_cast<std::uint32_t>((s.bits >> k) & 1) << (8 * k);
                        s.start_bits[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.start[k]));
                    }
                }
                step[d][byte] = s;
            }
    }
};

template <class Sink> inline void pulse_reader::slow_byte(std::uint8_t byte, Sink& sink)
{
    for (int b = 7; b >= 0; --b)
        if ((byte >> b) & 1)
            one_at(bits_seen + static_cast<std::uint64_t>(7 - b), sink);
    bits_seen += 8;
}

template <class Sink> inline void pulse_reader::feed(const std::uint8_t* bytes, std::size_t n, Sink& sink)
{
    static const pulse_table table;
    // Well-formed pulses a byte at a time; anything else bit by bit. d: how far back the
    // open pulse began, when all before it was well formed.
    auto simple_state = [&]() -> unsigned {
        const std::uint64_t d = bits_seen - last_one;
        return seen_one && run_first == last_one && d >= 1 && d <= 3 ? static_cast<unsigned>(d) : 0;
    };
    unsigned d = simple_state();
    std::uint64_t seen = bits_seen; // kept here while the table reads: the sink cannot change it
    for (std::size_t i = 0; i < n; ++i) {
        const pulse_step& s = table.step[d][bytes[i]];
        if (s.count != 0) {
            sink.simple(s, seen);
            seen += 8;
            d = s.open;
            continue;
        }
        bits_seen = seen;
        if (d != 0)
            run_first = last_one = bits_seen - d;
        slow_byte(bytes[i], sink);
        d = simple_state();
        seen = bits_seen;
    }
    bits_seen = seen;
    if (d != 0)
        run_first = last_one = bits_seen - d;
}

template <class Sink> inline void pulse_reader::finish(Sink& sink)
{
    completion_bits = 0;
    if (!seen_one) {
        if (bits_seen > 0)
            sink.wave(0, 0, true);
        return;
    }
    if (last_one + 1 < bits_seen) { // the image ends in 0s: the last pulse ends there
        for (std::uint64_t o = run_first; o < last_one; ++o)
            sink.wave(1, o, true);
        const std::uint64_t zeros = bits_seen - last_one - 1;
        sink.wave(zeros == 1 ? 1 : 0, last_one, zeros > 2);
        return;
    }
    // The image ends in 1s: up to 7 of them complete the last byte.
    const std::uint64_t ones = last_one - run_first + 1;
    completion_bits = static_cast<int>(ones < 8 ? ones : 7);
    for (std::uint64_t i = 7; i < ones; ++i)
        sink.wave(1, run_first + i - 7, true);
}

// The pulses of a table step one by one, for a sink that takes them so.
template <class Sink> inline void each_pulse(const pulse_step& s, std::uint64_t byte_offset, Sink& sink)
{
    for (unsigned k = 0; k < s.count; ++k)
        sink.wave((s.bits >> k) & 1, byte_offset + static_cast<std::uint64_t>(s.start[k]), false);
}

struct pulse_decoding {
    std::vector<std::uint8_t> bits; // captured bits, 0 or 1
    int completion_bits = 0;
    bool well_formed = true;
};

pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image);
