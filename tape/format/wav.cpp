#include "tape/format/wav.h"

#include "image/packed.h"
#include "tape/format/tap.h"

#include <cerrno>
#include <cstring>

std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate)
{
    return (image_bits * rate + 4799) / 4800;
}

namespace {

constexpr std::uint64_t max_data_size = 0xFFFFFFFFull - 46; // RIFF size, header and pad in 32 bits

void put_le(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// At 4800 Hz each image byte is eight samples, most significant bit first.
struct byte_samples {
    std::uint8_t levels[256][8];
    byte_samples()
    {
        for (int byte = 0; byte < 256; ++byte)
            for (int b = 0; b < 8; ++b)
                levels[byte][b] = (byte >> (7 - b)) & 1 ? wav_high : wav_low;
    }
};

const byte_samples& samples_of_byte()
{
    static const byte_samples table;
    return table;
}

// Turns image bytes into samples, a run of equal samples per image bit, and writes
// them out in large blocks.
struct sample_writer {
    std::FILE* out;
    std::uint32_t rate;
    std::uint64_t whole = 0; // bits so far * rate = whole * 4800 + part
    std::uint64_t part = 0;
    std::uint64_t written = 0; // samples so far
    std::size_t fill = 0;
    bool ok = true;
    std::uint8_t block[1 << 16];

    sample_writer(std::FILE* o, std::uint32_t r) : out(o), rate(r) {}

    void flush()
    {
        if (ok && fill > 0 && std::fwrite(block, 1, fill, out) != fill)
            ok = false;
        fill = 0;
    }

    void put_byte(std::uint8_t byte)
    {
        // Room for the samples of 8 bits at the highest rate (ceil(rate / 4800) each).
        if (sizeof block - fill < 8 * (rate / 4800 + 1))
            flush();
        if (rate == 4800) {
            std::memcpy(block + fill, samples_of_byte().levels[byte], 8);
            fill += 8;
            written += 8;
            return;
        }
        const std::uint64_t step = rate / 4800, step_part = rate % 4800;
        for (int b = 7; b >= 0; --b) {
            whole += step;
            part += step_part;
            if (part >= 4800) {
                part -= 4800;
                ++whole;
            }
            const std::uint64_t end = whole + (part != 0); // samples before the next bit
            const std::size_t count = static_cast<std::size_t>(end - written);
            std::memset(block + fill, (byte >> b) & 1 ? wav_high : wav_low, count);
            fill += count;
            written = end;
        }
    }
};

bool write_header(std::uint64_t image_bytes, std::uint32_t rate, std::FILE* out)
{
    const std::uint64_t samples = wav_samples(image_bytes * 8, rate);
    if (samples > max_data_size) {
        errno = EFBIG;
        return false;
    }
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples);
    const std::uint32_t pad = data_size % 2; // chunks are word aligned
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    put_le(header + 4, 36 + data_size + pad, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);   // fmt chunk size
    put_le(header + 20, 1, 2);    // PCM
    put_le(header + 22, 1, 2);    // mono
    put_le(header + 24, rate, 4);
    put_le(header + 28, rate, 4); // bytes per second
    put_le(header + 32, 1, 2);    // bytes per sample frame
    put_le(header + 34, 8, 2);    // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_le(header + 40, data_size, 4);
    return std::fwrite(header, 1, sizeof header, out) == sizeof header;
}

bool finish(sample_writer& w)
{
    if (w.written % 2) {
        if (w.fill == sizeof w.block)
            w.flush();
        w.block[w.fill++] = 0x80; // the pad byte
    }
    w.flush();
    return w.ok && std::fflush(w.out) == 0;
}

} // namespace

std::uint64_t wav_max_image_bytes(std::uint32_t rate)
{
    // The largest n with wav_samples(8 * n, rate) <= max_data_size.
    return max_data_size * 4800 / rate / 8;
}

bool write_wav(std::FILE* image, std::uint64_t image_bytes, std::uint32_t rate, std::FILE* out)
{
    if (!write_header(image_bytes, rate, out))
        return false;
    sample_writer w(out, rate);
    std::uint8_t in[1 << 16];
    for (std::uint64_t left = image_bytes; left > 0;) {
        const std::size_t want = left < sizeof in ? static_cast<std::size_t>(left) : sizeof in;
        const std::size_t got = std::fread(in, 1, want, image);
        for (std::size_t i = 0; i < got; ++i)
            w.put_byte(in[i]);
        if (got < want)
            return false;
        left -= got;
    }
    return finish(w);
}

bool write_wav(const std::vector<std::uint8_t>& image, std::uint32_t rate, std::FILE* out)
{
    if (!write_header(image.size(), rate, out))
        return false;
    sample_writer w(out, rate);
    for (const std::uint8_t byte : image)
        w.put_byte(byte);
    return finish(w);
}

std::vector<std::uint8_t> tap_sound_image(const std::vector<tap_file>& files, tape_format format)
{
    tape_layout layout;
    layout.lead_in_bits = 2400;
    layout.leader_bytes = 256;
    return pack_waves(tape_waves(files, format, layout), 0);
}
