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
