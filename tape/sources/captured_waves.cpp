/*
 * Replays captured bits, highest bit of each byte first, into a decoder for both formats, placing
 * every wave at the summed length of those before it.
 */
#include "tape/sources/captured_waves.h"

#include "image/pulses.h"
#include "tape/decoder/waves.h"

tape_report decode_captured_waves(const std::uint8_t* captured, std::size_t n)
{
    decoder::both_formats d;
    d.padded_by_capture(7); // the capture completes its last byte with up to 7 1s
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (int b = 7; b >= 0; --b) {
            const int bit = (captured[i] >> b) & 1;
            d.wave(bit, at, false);
            // Advanced after the wave, so each gets its start and finish gets the total length.
            at += pulse_length(static_cast<unsigned>(bit));
        }
    return d.finish(at);
}

tape_report decode_captured_waves(const std::vector<std::uint8_t>& captured)
{
    return decode_captured_waves(captured.data(), captured.size());
}
