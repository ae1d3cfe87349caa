/*
 * Hands on the last partial block first, then ends the slow runs before the reader they feed.
 */
#include "tape/decoder/waves.h"

namespace decoder {

tape_report both_formats::finish(std::uint64_t end)
{
    hand_on();
    slow_runs.finish();
    fast.finish({end, 0});
    slow.finish({end, slow_runs.longs});
    return gather_report(std::move(fast_files), std::move(slow_files), std::move(strays), pulse_runs, end, clock);
}

} // namespace decoder
