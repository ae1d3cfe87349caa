// What the decoder makes of a tape: its files with every damaged spot, and what lies
// outside them; the positions are those of its source, with the clock that times them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/pulses.h"
#include "tape/decoder/damage.h"
#include "tape/format/tap.h"

constexpr double image_bits_per_second = 4800.0;

// What a source's positions are, and how they become seconds. Every position in a
// report (image_bit, first_bit, end_bit...) is one of its source: an image bit of a
// capture (4800 a second, where a slow-format long wave lasts 4 but spans 3, as a 0 is
// the pulse 1,0,0), or a sample of a recording at its own rate (the default: a capture's).
struct source_clock {
    const char* unit = "image bit"; // as the text report names a position
    const char* key = "image_bit";  // and the JSON: a position, the end of a span, the source's length
    const char* end_key = "end_bit";
    const char* length_key = "image_bits";
    double per_second = image_bits_per_second;
    // Each position the sum of the waves' lengths in an image before it (an image's own):
    // else a slow bit's place, found so within its run, is looked up among the waves'.
    bool nominal_positions = true;
    double long_stretch = 4 - pulse_length(0); // what a slow long wave lasts beyond its positions
    bool clock_times = false; // times shown as mm:ss.sss, as an audio editor shows them

    // The positions in 1/4800 s, the length of an image bit: the decoder's nearness.
    double per_image_bit() const { return per_second / image_bits_per_second; }
};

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
    std::vector<std::uint8_t> first_bytes{}; // bytes and fragment: its first bytes, up to stray_bytes_kept
};
// Of a run of bytes outside any file, this many are kept, for a look at what it holds.
constexpr std::size_t stray_bytes_kept = 256;

struct tape_report {
    std::vector<found_file> files;
    std::vector<stray> strays;       // every one, in tape order
    std::size_t stray_bytes = 0;     // every framed byte outside the files
    std::uint64_t image_bits = 0;
    double tape_seconds = 0;
    std::uint64_t damage_outside_files = 0; // malformed pulses outside any file's bytes
    source_clock clock;
};
