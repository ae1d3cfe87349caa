/*
 * Gathers the captured bits of a whole pulse image in memory, fed to the pulse reader as one block
 * and then finished.
 */
#include "tape/sources/pulse_decode.h"

namespace {

struct bit_list {
    pulse_decoding* out;
    void wave(int bit, std::uint64_t, bool malformed)
    {
        out->bits.push_back(static_cast<std::uint8_t>(bit));
        out->well_formed = out->well_formed && !malformed;
    }
    void simple(const pulse_step& s, std::uint64_t at) { each_pulse(s, at, *this); }
};

} // namespace

pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image)
{
    pulse_decoding out;
    pulse_reader r;
    bit_list sink{&out};
    r.feed(image.data(), image.size(), sink);
    r.finish(sink);
    // Read after finish, which is what sets it.
    out.completion_bits = r.completion_bits;
    return out;
}
