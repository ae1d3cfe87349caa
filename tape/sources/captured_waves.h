// The captured bits themselves as the decoder's source, before they become a pulse
// image: each byte eight waves, the most significant bit first (1 a short wave, 0 a long
// one), as the capture program holds them (its status line decodes them as they come).
// Their positions are the image bits the pulse image of these waves would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tape/decoder/decode.h"

tape_report decode_captured_waves(const std::uint8_t* captured, std::size_t n);
tape_report decode_captured_waves(const std::vector<std::uint8_t>& captured);
