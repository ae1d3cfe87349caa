// The decoder's entry: waves from a source (captured bits, 1 short and 0 long, or a
// malformed pulse), each with its position in the source, handed on in blocks to both
// readings side by side, the fast one (one tape bit a wave) and the slow bits (runs of
// them); each file is found by the format it was recorded in. Then, in stages: slow
// waves to tape bits (slow_bits.h), tape bits to framed bytes on the byte clock
// (frames.h), bytes to files (files.h), the repairs a file's spots allow (repairs.h),
// one report of both readings, timed by the source's clock (gather.h). Malformed pulses
// are kept by place for the report.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/decoder/files.h"
#include "tape/decoder/gather.h"
#include "tape/decoder/slow_bits.h"

namespace decoder {

struct both_formats {
    explicit both_formats(const source_clock& c = source_clock{})
        : clock(c), pulse_join(static_cast<std::uint64_t>(32 * c.per_image_bit() + 0.5))
    {
        fast.positions_per_image_bit = slow.positions_per_image_bit = c.per_image_bit();
    }
    both_formats(const both_formats&) = delete;
    both_formats& operator=(const both_formats&) = delete;

    const source_clock clock;
    std::vector<found_file> fast_files, slow_files;
    std::vector<stray> strays;
    file_reader fast{tape_format::fast, &fast_files, &strays};
    file_reader slow{tape_format::slow, &slow_files, &strays};
    slow_bits slow_runs{&slow, &clock};
    // Waves are handed on in blocks: their flags (the wave's value, bit_malformed,
    // bit_uncertain, bit_noisy) and the position where each begins. Four places more,
    // for four() below.
    static constexpr std::size_t block = 4096;
    std::uint8_t flags[block + 4] = {};
    std::uint64_t offsets[block + 4] = {};
    std::size_t held = 0;

    void wave(int bit, std::uint64_t at, bool malformed, bool uncertain = false, bool noisy = false)
    {
        flags[held] = static_cast<std::uint8_t>(bit | (malformed ? bit_malformed : 0) | (uncertain ? bit_uncertain : 0) |
                                                (noisy ? bit_noisy : 0));
        offsets[held] = at;
        if (malformed)
            note_malformed(at);
        if (++held >= block)
            hand_on();
    }

    // `count` (up to four) well-formed waves at once, at + starts[k], their values a byte
    // each in `values` (the first lowest): four places written whatever the count, no branch.
    void four(std::uint32_t values, std::uint64_t at, const std::uint64_t* starts, unsigned count)
    {
        const std::size_t h = held;
        std::uint64_t* o = offsets + h;
        o[0] = at + starts[0];
        o[1] = at + starts[1];
        o[2] = at + starts[2];
        o[3] = at + starts[3];
        std::memcpy(flags + h, &values, sizeof values);
        held = h + count;
        if (held >= block)
            hand_on();
    }

    // Malformed pulses, as runs of them close together: where they are decides whose
    // they are once the files are known. Runs are joined more loosely when there are
    // very many, so that their list stays small.
    std::vector<pulse_run> pulse_runs;
    std::uint64_t pulse_join; // positions between two runs that are still one

    void note_malformed(std::uint64_t at)
    {
        if (!pulse_runs.empty() && at - pulse_runs.back().last <= pulse_join) {
            pulse_runs.back().last = at;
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
        pulse_runs.push_back({at, at, 1});
    }
    static constexpr std::size_t max_pulse_runs = 4096;

    void hand_on()
    {
        fast.take_block(flags, offsets, held);
        slow_runs.waves(flags, offsets, held);
        held = 0;
    }

    // The source has ended at position `end`.
    tape_report finish(std::uint64_t end);

    // A capture's source: its last waves, up to this many, may be the 1s that completed
    // its last byte.
    void padded_by_capture(std::uint64_t waves)
    {
        fast.padded_waves = waves;
        slow.padded_waves = waves;
    }
};

} // namespace decoder
