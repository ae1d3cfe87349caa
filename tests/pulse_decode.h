// Reads a pulse image back into captured bits: each 1 opens a pulse, one 0 after it
// is a captured 1, two are a captured 0; a final 1 with no 0 after it is completion.
#pragma once

#include <cstdint>
#include <vector>

struct pulse_decoding {
    std::vector<std::uint8_t> bits; // captured bits, 0 or 1
    int completion_bits = 0;
    bool well_formed = true;        // false on a run of zeros that is no pulse
};

inline pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image)
{
    pulse_decoding out;
    const std::size_t total = image.size() * 8;
    auto bit_at = [&](std::size_t i) { return (image[i / 8] >> (7 - i % 8)) & 1; };
    std::size_t i = 0;
    while (i < total) {
        if (bit_at(i) == 0) { // a pulse must begin with a 1
            out.well_formed = false;
            return out;
        }
        std::size_t zeros = 0;
        while (i + 1 + zeros < total && bit_at(i + 1 + zeros) == 0)
            ++zeros;
        if (zeros == 0) {
            out.completion_bits = static_cast<int>(total - i);
            for (std::size_t j = i; j < total; ++j)
                if (bit_at(j) == 0)
                    out.well_formed = false;
            return out;
        }
        if (zeros > 2) {
            out.well_formed = false;
            return out;
        }
        out.bits.push_back(zeros == 1 ? 1 : 0);
        i += 1 + zeros;
    }
    return out;
}
