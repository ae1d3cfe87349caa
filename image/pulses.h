// The image's pulses, a captured byte at a time: what write_image packs into image.tap,
// and what the Linux program packs for the status it shows while the capture runs.
#pragma once

#include <cstdint>

// A captured byte's eight pulses as one run of bits, the first in the most
// significant place: 16 bits, and one more for each 0 bit.
struct pulse_run {
    std::uint32_t bits;
    int length;
};

struct pulse_runs {
    pulse_run of[256];
};

constexpr pulse_runs make_runs()
{
    pulse_runs runs{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        pulse_run run{0, 0};
        for (unsigned weight = 0x80; weight != 0; weight >>= 1) {
            const bool one = (byte & weight) != 0;
            run.bits = (run.bits << (one ? 2 : 3)) | (one ? 0x2u : 0x4u);
            run.length += one ? 2 : 3;
        }
        runs.of[byte] = run;
    }
    return runs;
}

inline constexpr pulse_runs pulse_runs_of = make_runs();

// Pushes the runs of one or two captured bytes (an absent second is {0, 0}) after the
// `count` bits pending in `acc` (0 to 7), wide enough for both to go in whole; the
// bits above the last eight pushed are never used. Stores eight bytes at `to`, of
// which the returned number are complete (two to six for two bytes); the others are
// overwritten by the next call. `count` keeps what is still pending.
inline unsigned pack_pulses(std::uint64_t& acc, int& count, pulse_run first, pulse_run second, std::uint8_t* to)
{
    const int pair_length = first.length + second.length;
    acc = (acc << pair_length) | (static_cast<std::uint64_t>(first.bits) << second.length) | second.bits;
    count += pair_length; // up to 55 bits pending
    const int whole = count >> 3;
    count &= 7;
    // The complete bytes at the top of a word, stored as eight (compilers make that
    // one store).
    const std::uint64_t done = (acc >> count) << (64 - 8 * whole);
    to[0] = static_cast<std::uint8_t>(done >> 56);
    to[1] = static_cast<std::uint8_t>(done >> 48);
    to[2] = static_cast<std::uint8_t>(done >> 40);
    to[3] = static_cast<std::uint8_t>(done >> 32);
    to[4] = static_cast<std::uint8_t>(done >> 24);
    to[5] = static_cast<std::uint8_t>(done >> 16);
    to[6] = static_cast<std::uint8_t>(done >> 8);
    to[7] = static_cast<std::uint8_t>(done);
    return static_cast<unsigned>(whole);
}
