// The waves stage: the pulse reader's waves (captured bits, 1 short and 0 long), handed
// on in blocks to both readings side by side, the fast one (one tape bit a wave) and
// the slow bits (runs of them); each file is found by the format it was recorded in.
// Malformed pulses are kept by place for the report.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/decoder/files.h"
#include "tape/decoder/gather.h"
#include "tape/sources/pulse_decode.h"
#include "tape/decoder/slow_bits.h"

namespace decoder {

struct both_formats {
    std::vector<found_file> fast_files, slow_files;
    std::vector<stray> strays;
    file_reader fast{tape_format::fast, &fast_files, &strays};
    file_reader slow{tape_format::slow, &slow_files, &strays};
    slow_bits slow_runs{&slow};
    pulse_reader pulses;
    // Waves are handed on in blocks: their flags (the wave's value, and bit_malformed)
    // and the image bit where each begins. Four places more, as a byte of pulses writes
    // four whatever its count.
    static constexpr std::size_t block = 4096;
    std::uint8_t flags[block + 4] = {};
    std::uint64_t offsets[block + 4] = {};
    std::size_t held = 0;

    // A byte of well-formed pulses: four places written whatever their count, no branch.
    void simple(const pulse_step& s, std::uint64_t at)
    {
        const std::size_t h = held;
        std::uint64_t* o = offsets + h;
        o[0] = at + s.start_bits[0];
        o[1] = at + s.start_bits[1];
        o[2] = at + s.start_bits[2];
        o[3] = at + s.start_bits[3];
        std::memcpy(flags + h, &s.wave_bytes, sizeof s.wave_bytes);
        held = h + s.count;
        if (held >= block)
            hand_on();
    }

    void wave(int bit, std::uint64_t offset, bool bad)
    {
        flags[held] = static_cast<std::uint8_t>(bit | (bad ? bit_malformed : 0));
        offsets[held] = offset;
        if (bad)
            note_malformed(offset);
        if (++held >= block)
            hand_on();
    }

    // Malformed pulses, as runs of them close together: where they are decides whose
    // they are once the files are known. Runs are joined more loosely when there are
    // very many, so that their list stays small.
    std::vector<pulse_run> pulse_runs;
    std::uint64_t pulse_join = 32; // image bits between two runs that are still one

    void note_malformed(std::uint64_t offset)
    {
        if (!pulse_runs.empty() && offset - pulse_runs.back().last <= pulse_join) {
            pulse_runs.back().last = offset;
            ++pulse_runs.back().count;
            return;
        }
        if (pulse_runs.size() == max_pulse_runs) {
            pulse_join *= 4;
            std::size_t kept = 0;
            for (const pulse_run& r : pulse_runs)
                if (kept > 0 && r.first - pulse_runs[kept - 1].last <= pulse_join) {
                    pulse_runs[kept - 1].last = r.last;
                    pulse_runs[kept - 1].count += r.count;
                } else {
                    pulse_runs[kept++] = r;
                }
            pulse_runs.resize(kept);
        }
        pulse_runs.push_back({offset, offset, 1});
    }
    static constexpr std::size_t max_pulse_runs = 4096;

    void hand_on()
    {
        fast.take_block(flags, offsets, held);
        slow_runs.waves(flags, offsets, held);
        held = 0;
    }

    void feed(const std::uint8_t* bytes, std::size_t n) { pulses.feed(bytes, n, *this); }

    // The captured bits themselves, before pulse encoding: each byte eight waves, the
    // most significant bit first (1 short, 0 long). Image bits are counted as the pulse
    // image would hold them.
    void feed_waves(const std::uint8_t* bytes, std::size_t n);
    std::uint64_t wave_bits = 0; // image bits of the waves fed as waves

    tape_report finish();
};

} // namespace decoder
