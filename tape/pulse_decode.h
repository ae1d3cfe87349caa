// Reading a pulse image back: each 1 opens a pulse, one 0 after it is a captured 1,
// two are a captured 0; 1s with no 0 after them up to the end are the completion.
#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

// Fed the image in blocks of bytes; hands each pulse to the sink as soon as it has
// ended: sink.wave(bit, offset, malformed), offset the image bit where it begins,
// malformed when it was not 1,0 or 1,0,0 (read as a 1 when no 0 followed its 1, as a
// 0 when three or more did). Only the 1s of the image cost time: a pulse is the
// distance from one 1 to the next.
struct pulse_reader {
    std::uint64_t bits_seen = 0;
    int completion_bits = 0;

    template <class Sink> void feed(const std::uint8_t* bytes, std::size_t n, Sink& sink);
    template <class Sink> void finish(Sink& sink);

private:
    template <class Sink> void one_at(std::uint64_t at, Sink& sink);
    bool seen_one = false;
    std::uint64_t last_one = 0;  // the latest 1
    std::uint64_t run_first = 0; // the first of the 1s in a row that end at last_one
};

template <class Sink> inline void pulse_reader::one_at(std::uint64_t at, Sink& sink)
{
    if (!seen_one) {
        for (std::uint64_t z = bits_seen; z < at; ++z) // 0s before the first 1
            sink.wave(0, z, true);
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

template <class Sink> inline void pulse_reader::feed(const std::uint8_t* bytes, std::size_t n, Sink& sink)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        for (int k = 0; k < 8; ++k)
            word = word << 8 | bytes[i + static_cast<std::size_t>(k)];
        while (word != 0) {
            const int lead = __builtin_clzll(word);
            one_at(bits_seen + static_cast<std::uint64_t>(lead), sink);
            word &= ~(std::uint64_t{1} << (63 - lead));
        }
        bits_seen += 64;
    }
    for (; i < n; ++i) {
        for (int b = 7; b >= 0; --b)
            if ((bytes[i] >> b) & 1)
                one_at(bits_seen + static_cast<std::uint64_t>(7 - b), sink);
        bits_seen += 8;
    }
}

template <class Sink> inline void pulse_reader::finish(Sink& sink)
{
    completion_bits = 0;
    if (!seen_one) {
        for (std::uint64_t z = 0; z < bits_seen; ++z)
            sink.wave(0, z, true);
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

struct pulse_decoding {
    std::vector<std::uint8_t> bits; // captured bits, 0 or 1
    int completion_bits = 0;
    bool well_formed = true;
};

pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image);
