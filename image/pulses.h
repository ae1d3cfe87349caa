// The pulse image's one rule: each captured bit (a wave: 1 short, 0 long) becomes the
// pulse 1,0 (a 1) or 1,0,0 (a 0), packed into bytes with the first bit in the most
// significant place. Everything that writes or counts an image's bits goes through here.
#pragma once

#include <cstdint>

// The image bits of one wave's pulse, and the pulse itself, its first bit highest.
constexpr unsigned pulse_length(unsigned wave) { return wave != 0 ? 2u : 3u; }
constexpr unsigned pulse_bits(unsigned wave) { return wave != 0 ? 0b10u : 0b100u; }

// The image bits of a captured byte's eight pulses: 16, and one more for each 0 bit.
constexpr unsigned captured_byte_length(std::uint8_t byte)
{
    return 24u - static_cast<unsigned>(__builtin_popcount(byte));
}

// Waves into image bytes, each handed to put(byte) once it is complete.
struct pulse_packer {
    unsigned acc = 0;
    unsigned count = 0; // bits in acc, fewer than 8

    template <class Put> void wave(unsigned wave, Put&& put)
    {
        const unsigned n = pulse_length(wave);
        acc = acc << n | pulse_bits(wave);
        count += n;
        if (count >= 8) {
            count -= 8;
            put(static_cast<std::uint8_t>(acc >> count));
            acc &= (1u << count) - 1;
        }
    }

    // The last byte completed with `fill` bits (0 or 1): whichever the caller's format
    // asks for.
    template <class Put> void complete(unsigned fill, Put&& put)
    {
        if (count == 0)
            return;
        const unsigned n = 8 - count;
        put(static_cast<std::uint8_t>(acc << n | (fill != 0 ? (1u << n) - 1 : 0u)));
        acc = 0;
        count = 0;
    }
};

