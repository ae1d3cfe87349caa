#include "tape/decoder/waves.h"

#include "image/pulses.h"

namespace decoder {

void both_formats::feed_waves(const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const int bit = (bytes[i] >> b) & 1;
            wave(bit, wave_bits, false);
            wave_bits += pulse_length(static_cast<unsigned>(bit));
        }
}

tape_report both_formats::finish()
{
    pulses.finish(*this);
    hand_on();
    slow_runs.finish();
    const std::uint64_t image_bits = pulses.bits_seen + wave_bits;
    fast.finish({image_bits, 0});
    slow.finish({image_bits, slow_runs.longs});
    return gather_report(std::move(fast_files), std::move(slow_files), std::move(strays), pulse_runs, image_bits);
}

} // namespace decoder
