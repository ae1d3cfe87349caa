// Decoding a captured signal back into Oric files, with every damaged spot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape/tap.h"

// Everything found on a tape.
enum class damage_kind { parity, framing, pulse, slow_waves, data_short };

struct damage {
    damage_kind kind;
    long file_byte;            // index in the file as the .TAP lays it out
    std::uint64_t image_bit;   // where in the image
    std::size_t missing = 0;   // data_short: bytes that never came
};

struct found_file {
    tape_format format = tape_format::fast;
    tap_file file;
    std::uint64_t first_bit = 0; // image bits the file spans, from its leader
    std::uint64_t last_bit = 0;
    std::vector<damage> damages;
};

struct tape_report {
    std::vector<found_file> files;
    std::uint64_t image_bits = 0;
    std::uint64_t damage_outside_files = 0; // malformed pulses between files
};

constexpr double image_bits_per_second = 4800.0;

// Decodes a pulse image, given as a stream of bytes, into files. Memory is bounded by
// what is found, not by the image's size.
tape_report decode_tape_stream(std::FILE* in, bool& read_failed);
tape_report decode_tape(const std::vector<std::uint8_t>& image);

const char* damage_name(damage_kind kind);
