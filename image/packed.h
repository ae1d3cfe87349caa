// Waves as a whole pulse image in memory, for the tools and the tests (the capture
// program, which has no allocation of its own, writes its image as it goes).
#pragma once

#include <cstdint>
#include <vector>

#include "image/pulses.h"

// Waves (one per captured bit: 1 short, 0 long) as a pulse image, its last byte
// completed with `fill` bits.
inline std::vector<std::uint8_t> pack_waves(const std::vector<std::uint8_t>& waves, unsigned fill)
{
    std::vector<std::uint8_t> image;
    image.reserve(waves.size() * 3 / 8 + 1);
    pulse_packer packer;
    auto put = [&](std::uint8_t byte) { image.push_back(byte); };
    for (const std::uint8_t w : waves)
        packer.wave(w, put);
    packer.complete(fill, put);
    return image;
}
