/*
 * Decodes a pulse image bit by bit: push holds each pulse back until the next 1 shows how many 0s
 * followed it, and finish settles what the image's end leaves pending.
 */
#include "tape/pulse_decode.h"

void pulse_decoder::emit(int bit, std::uint64_t offset, bool malformed_pulse)
{
    if (on_pulse)
        on_pulse({bit, offset, malformed_pulse});
}

void pulse_decoder::push(int image_bit)
{
    const std::uint64_t at = bits_seen++;
    if (image_bit != 0) {
        if (open) { // the open pulse ends here
            // 1,0 reads as 1 and 1,0,0 as 0; 1,0,0,0 is also 0, but malformed.
            emit(zeros == 1 ? 1 : 0, open_offset, zeros > 2);
            open = false;
        }
        if (ones++ == 0)
            first_one = at;
        return;
    }
    if (ones > 0) { // all but the last of those 1s had no 0 of their own
        // For 1,1,1,0 starting at bit 10, bits 10 and 11 go out here and the pulse opens at 12.
        for (std::uint64_t i = 0; i + 1 < ones; ++i)
            emit(1, first_one + i, true);
        open = true;
        open_offset = first_one + ones - 1;
        ones = 0;
        zeros = 1;
    } else if (open) {
        ++zeros;
    } else { // a 0 before the first 1
        emit(0, at, true);
    }
}

void pulse_decoder::push_byte(std::uint8_t byte)
{
    for (int b = 7; b >= 0; --b)
        push((byte >> b) & 1);
}

void pulse_decoder::finish()
{
    if (open) {
        emit(zeros == 1 ? 1 : 0, open_offset, zeros > 2);
        open = false;
    }
    completion_bits = static_cast<int>(ones < 8 ? ones : 7);
    // Of nine 1s, the first two go out as malformed pulses and the last seven stay as completion.
    for (std::uint64_t i = 7; i < ones; ++i) // more 1s than a completion holds
        emit(1, first_one + i - 7, true);
    ones = 0;
}

pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image)
{
    pulse_decoding out;
    pulse_decoder d;
    d.on_pulse = [&](const decoded_pulse& p) {
        out.bits.push_back(static_cast<std::uint8_t>(p.bit));
        out.well_formed = out.well_formed && !p.malformed;
    };
    for (const std::uint8_t byte : image)
        d.push_byte(byte);
    // Emits the last pulse and sets completion_bits, so it must precede the copy below.
    d.finish();
    out.completion_bits = d.completion_bits;
    return out;
}
