/*
 * Wraps a WAV in a second stdio stream, made with fopencookie, whose reads turn every eight
 * samples into one image byte. The header is read at the first read, not at opening.
 */
#include "tools/levels_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tape/format/wav.h"

namespace {

struct levels_stream {
    std::FILE* wav;
    bool header_read = false;
    std::uint64_t samples_left = 0; // of the data chunk
    // One read yields at most 65536 / 8 = 8192 image bytes.
    std::uint8_t samples[1 << 16] = {};
};

extern "C" ssize_t levels_read(void* cookie, char* buf, size_t size)
{
    levels_stream& s = *static_cast<levels_stream*>(cookie);
    if (!s.header_read) {
        std::uint8_t header[wav_header_bytes];
        std::uint64_t samples = 0;
        if (std::fread(header, 1, sizeof header, s.wav) != sizeof header || !wav_holds_image(header, sizeof header, samples))
            return std::ferror(s.wav) ? -1 : 0; // no longer the file that was sniffed: its end
        s.header_read = true;
        s.samples_left = samples;
    }
    // Counted in whole image bytes: with 20 samples left, 2 bytes are served from 16 samples, and
    // the last 4 then give 0, the end of the stream.
    const std::size_t bytes = std::min<std::uint64_t>({size, sizeof s.samples / 8, s.samples_left / 8});
    const std::size_t got = std::fread(s.samples, 1, 8 * bytes, s.wav);
    if (got < 8 * bytes && std::ferror(s.wav))
        return -1;
    s.samples_left -= got;
    wav_levels_to_image(s.samples, got / 8, reinterpret_cast<std::uint8_t*>(buf));
    return static_cast<ssize_t>(got / 8);
}

extern "C" int levels_close(void* cookie)
{
    levels_stream* s = static_cast<levels_stream*>(cookie);
    const int status = std::fclose(s->wav);
    delete s;
    return status;
}

} // namespace

// On success the stream owns `wav`; on null `wav` stays open and the caller's.
std::FILE* open_levels_stream(std::FILE* wav)
{
    levels_stream* s = new (std::nothrow) levels_stream{wav, false, 0, {}};
    if (s == nullptr)
        return nullptr;
    const cookie_io_functions_t io = {levels_read, nullptr, nullptr, levels_close};
    std::FILE* stream = fopencookie(s, "rb", io);
    if (stream == nullptr)
        delete s;
    return stream;
}
