// From a captured signal to Oric files, in stages: pulses (pulse_decode.h) to waves,
// handed to both readings (waves.h); slow-format waves to tape bits (slow_bits.h); tape
// bits to framed bytes on the byte clock (frames.h); bytes to files (files.h); the
// repairs that a file's spots allow (repairs.h); one report of both readings (gather.h).
#include <cstdio>

#include "tape/decoder/decode.h"
#include "tape/decoder/waves.h"

tape_report decode_tape_stream(std::FILE* in, bool& read_failed)
{
    decoder::both_formats d;
    std::vector<unsigned char> buf(1 << 16); // not static: decoding may run in more than one thread
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        d.feed(buf.data(), n);
    read_failed = std::ferror(in) != 0;
    return d.finish();
}

tape_report decode_tape(const std::vector<std::uint8_t>& image)
{
    decoder::both_formats d;
    d.feed(image.data(), image.size());
    return d.finish();
}

tape_report decode_captured_waves(const std::uint8_t* captured, std::size_t n)
{
    decoder::both_formats d;
    d.feed_waves(captured, n);
    return d.finish();
}

tape_report decode_captured_waves(const std::vector<std::uint8_t>& captured)
{
    return decode_captured_waves(captured.data(), captured.size());
}

bool damage_corrected(damage_kind kind)
{
    switch (kind) {
    case damage_kind::stop_bit:
    case damage_kind::start_bit:
    case damage_kind::slow_bit:
    case damage_kind::lone_wave:
    case damage_kind::sync_byte:
    case damage_kind::dollar:
    case damage_kind::name_end:
    case damage_kind::address:
        return true;
    default:
        return false;
    }
}

const char* damage_name(damage_kind kind)
{
    switch (kind) {
    case damage_kind::parity:
        return "parity failure";
    case damage_kind::pulse:
        return "malformed pulse";
    case damage_kind::slow_waves:
        return "waves that make no whole slow bit";
    case damage_kind::data_short:
        return "data ended early";
    case damage_kind::bytes_missing:
        return "bytes missing";
    case damage_kind::missing_place:
        return "place of missing bytes in doubt";
    case damage_kind::lost_sync:
        return "bytes read out of step";
    case damage_kind::length_doubtful:
        return "length in doubt";
    case damage_kind::leader_in_data:
        return "next leader inside the data";
    case damage_kind::name_unended:
        return "name without its 0x00";
    case damage_kind::stop_bit:
        return "corrected stop bit";
    case damage_kind::start_bit:
        return "corrected start bit";
    case damage_kind::slow_bit:
        return "corrected slow bit";
    case damage_kind::lone_wave:
        return "corrected lone long wave";
    case damage_kind::sync_byte:
        return "corrected sync byte";
    case damage_kind::dollar:
        return "corrected 0x24";
    case damage_kind::name_end:
        return "corrected end of name";
    case damage_kind::address:
        return "corrected header address";
    }
    return "damage";
}
