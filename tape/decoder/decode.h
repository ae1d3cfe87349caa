// Decoding a captured signal back into Oric files, with every damaged spot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape/decoder/damage.h"
#include "tape/format/tap.h"

struct damage {
    damage_kind kind;
    long file_byte;            // index in the file as the .TAP lays it out
    std::uint64_t image_bit;   // where in the image
    double seconds = 0;        // where on the tape, from the waves' nominal durations
    std::size_t count = 1;     // bytes (or pulses) in a row with the same damage
    std::size_t never_came = 0;       // data_short: bytes that never came
    std::size_t announced_length = 0; // length_doubtful: the length the header announced as read,
                                      // when its addresses were rebuilt
    std::uint64_t slow_longs = 0; // long slow-format waves before it (the decoder's own)
};

// The bytes a spot says never came (damage_class::missing).
inline std::size_t bytes_never_came(const damage& d)
{
    switch (damage_class_of(d.kind).missing) {
    case missing_bytes::counted:
        return d.count;
    case missing_bytes::never_came:
        return d.never_came;
    case missing_bytes::none:
        break;
    }
    return 0;
}

struct found_file {
    tape_format format = tape_format::fast;
    tap_file file;               // placeholders (0x00) where bytes never came
    std::uint64_t first_bit = 0; // image bits the file spans, from its leader
    std::uint64_t last_bit = 0;
    double seconds = 0;          // tape time of its leader
    std::uint64_t sync_bit = 0;  // where its leader's last sync byte starts
    double sync_seconds = 0;
    std::vector<damage> damages; // every spot, in tape order
    std::size_t spots_in_doubt = 0;
    std::size_t spots_corrected = 0;
    bool header_rebuilt = false;    // its start and end rebuilt from its data's length (in doubt)
    std::size_t placeholders = 0;   // data bytes that are placeholders
    std::uint64_t malformed_pulses = 0; // in the image bits it spans
    std::size_t data_missing = 0;   // data bytes that never came at its end
    std::uint64_t first_longs = 0, last_longs = 0, sync_longs = 0;
};

// The text report lists this many spots a file, and this many strays; the report
// itself holds them all.
constexpr std::size_t damage_list_cap = 64;
constexpr std::size_t stray_list_cap = 64;

// What was decoded outside every file.
struct stray {
    // malformed: malformed pulses in the image, outside any file
    enum kind_t { bytes, fragment, leader, malformed } kind;
    std::uint64_t image_bit;
    std::uint64_t end_bit;
    double seconds = 0;
    std::size_t bytes_found = 0; // bytes and fragment: framed bytes in a row
    std::uint64_t slow_longs = 0;
    tape_format format = tape_format::fast;
    std::uint64_t pulses = 0;    // malformed: how many, from image_bit to end_bit
};

struct tape_report {
    std::vector<found_file> files;
    std::vector<stray> strays;       // every one, in tape order
    std::size_t stray_bytes = 0;     // every framed byte outside the files
    std::uint64_t image_bits = 0;
    double tape_seconds = 0;
    std::uint64_t damage_outside_files = 0; // malformed pulses outside any file's bytes
    bool recording_times = false; // times are a sound recording's own: shown as mm:ss.sss
};
constexpr double image_bits_per_second = 4800.0;

// Decodes a pulse image, given as a stream of bytes, into files. Time is linear in the
// image; memory is bounded by what is found, not by the image's size or its damage.
tape_report decode_tape_stream(std::FILE* in, bool& read_failed);
tape_report decode_tape(const std::vector<std::uint8_t>& image);
// The same from the captured bits themselves, before they become a pulse image: each
// byte eight waves, the most significant bit first (1 a short wave, 0 a long one), as
// the capture program holds them. Image bits in the report are those the pulse image
// of these waves would have.
tape_report decode_captured_waves(const std::uint8_t* captured, std::size_t n);
tape_report decode_captured_waves(const std::vector<std::uint8_t>& captured);
