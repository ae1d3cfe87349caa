// The report stage: what the fast and the slow readings found, made one report. Where
// the two readings overlap, the file that starts first is the real one; strays inside
// a file, or inside a longer run of the other format, are that signal read in the
// wrong format; malformed pulses belong to the file whose positions hold them, the
// rest are listed outside; every place gets its time from the source's clock.
#pragma once

#include <cstdint>
#include <vector>

#include "tape/decoder/decode.h"

namespace decoder {

// Malformed pulses close together: from position `first` to `last`, `count` of them.
struct pulse_run {
    std::uint64_t first, last, count;
};

tape_report gather_report(std::vector<found_file> fast, std::vector<found_file> slow, std::vector<stray> strays,
                          const std::vector<pulse_run>& malformed, std::uint64_t end, const source_clock& clock);

} // namespace decoder
