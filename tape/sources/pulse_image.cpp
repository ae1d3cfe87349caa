#include "tape/sources/pulse_image.h"

#include "tape/decoder/waves.h"
#include "tape/sources/pulse_decode.h"

namespace {

// The pulse reader's pulses into the decoder: a byte of well-formed ones four at a time.
struct into_decoder {
    decoder::both_formats& d;
    void wave(int bit, std::uint64_t at, bool malformed) { d.wave(bit, at, malformed); }
    void simple(const pulse_step& s, std::uint64_t at) { d.four(s.wave_bytes, at, s.start_bits, s.count); }
};

struct image_decoding {
    decoder::both_formats d; // the default clock: an image's
    pulse_reader pulses;
    into_decoder sink{d};
    // The capture program completed its last byte with up to 7 1s before the image.
    image_decoding() { d.padded_by_capture(7); }

    void feed(const std::uint8_t* bytes, std::size_t n) { pulses.feed(bytes, n, sink); }
    tape_report finish()
    {
        pulses.finish(sink);
        return d.finish(pulses.bits_seen);
    }
};

} // namespace

tape_report decode_tape_stream(std::FILE* in, bool& read_failed)
{
    image_decoding dec;
    std::vector<unsigned char> buf(1 << 16); // not static: decoding may run in more than one thread
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        dec.feed(buf.data(), n);
    read_failed = std::ferror(in) != 0;
    return dec.finish();
}

tape_report decode_tape(const std::vector<std::uint8_t>& image)
{
    image_decoding dec;
    dec.feed(image.data(), image.size());
    return dec.finish();
}
