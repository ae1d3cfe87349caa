// A pulse image as the decoder's source: each pulse a wave at the image bit where it
// begins (pulse_decode.h), malformed ones kept as such; the clock an image's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape/decoder/decode.h"

// Decodes a pulse image, given as a stream of bytes, into files. Time is linear in the
// image; memory is bounded by what is found, not by the image's size or its damage.
tape_report decode_tape_stream(std::FILE* in, bool& read_failed);
tape_report decode_tape(const std::vector<std::uint8_t>& image);
