#include "tape/format/wav.h"

#include "image/packed.h"
#include "tape/format/tap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate)
{
    return (image_bits * rate + 4799) / 4800;
}

namespace {

constexpr std::uint64_t max_data_size = 0xFFFFFFFFull - 80; // RIFF size, header, tag and pad in 32 bits

void put_le(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

int bytes_per_sample(wav_sound sound)
{
    return sound == wav_sound::levels ? 1 : 2;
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

// Turns image bits into samples and writes them out in large blocks. Time counts in
// units of 1/(4800 * rate) s: a bit lasts `rate` of them, a sample 4800, so that each
// sample takes exactly the part of each bit that falls within it.
struct sample_writer {
    std::FILE* out;
    std::uint32_t rate;
    wav_sound sound;
    std::uint32_t into = 0; // units of the sample under way
    std::int64_t sum = 0;   // its levels times their units (line_out)
    bool first = false;     // the level it began with (levels)
    std::uint64_t written = 0; // samples so far
    std::size_t fill = 0;
    bool ok = true;
    std::uint8_t block[1 << 16];

    sample_writer(std::FILE* o, std::uint32_t r, wav_sound s) : out(o), rate(r), sound(s) {}

    void flush()
    {
        if (ok && fill > 0 && std::fwrite(block, 1, fill, out) != fill)
            ok = false;
        fill = 0;
    }

    static std::int64_t line_level(bool high) { return high ? wav_line_out_peak : -wav_line_out_peak; }

    void put_sample(std::int64_t value)
    {
        const std::uint16_t v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        block[fill++] = static_cast<std::uint8_t>(v);
        block[fill++] = static_cast<std::uint8_t>(v >> 8);
    }

    // The sample under way is whole: out it goes.
    void end_sample()
    {
        if (sound == wav_sound::levels) {
            block[fill++] = first ? wav_high : wav_low;
        } else {
            const std::int64_t half = into / 2;
            put_sample(sum >= 0 ? (sum + half) / into : -((-sum + half) / into));
        }
        ++written;
        into = 0;
        sum = 0;
    }

    void put_bit(bool high)
    {
        std::uint32_t left = rate;
        if (into > 0) {
            const std::uint32_t take = std::min(left, 4800 - into);
            sum += line_level(high) * take;
            into += take;
            left -= take;
            if (into < 4800)
                return;
            end_sample();
        }
        const std::uint32_t whole = left / 4800;
        if (sound == wav_sound::levels) {
            std::memset(block + fill, high ? wav_high : wav_low, whole);
            fill += whole;
        } else {
            for (std::uint32_t i = 0; i < whole; ++i)
                put_sample(line_level(high));
        }
        written += whole;
        left -= whole * 4800;
        if (left > 0) {
            first = high;
            sum = line_level(high) * left;
            into = left;
        }
    }

    void put_byte(std::uint8_t byte)
    {
        // Room for the samples of 8 bits at the highest rate (ceil(rate / 4800) + 1 each).
        if (sizeof block - fill < 16 * (rate / 4800 + 2))
            flush();
        if (rate == 4800 && sound == wav_sound::levels) {
            std::memcpy(block + fill, samples_of_byte().levels[byte], 8);
            fill += 8;
            written += 8;
            return;
        }
        for (int b = 7; b >= 0; --b)
            put_bit((byte >> b) & 1);
    }
};

bool write_header(std::uint64_t image_bytes, std::uint32_t rate, wav_sound sound, std::FILE* out)
{
    const std::uint64_t samples = wav_samples(image_bytes * 8, rate);
    const int bytes = bytes_per_sample(sound);
    if (samples * static_cast<std::uint64_t>(bytes) > max_data_size) {
        errno = EFBIG;
        return false;
    }
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples * static_cast<std::uint64_t>(bytes));
    const std::uint32_t pad = data_size % 2; // chunks are word aligned
    const std::size_t tag = sound == wav_sound::line_out ? wav_line_out_tag_bytes : 0;
    std::uint8_t header[wav_header_bytes + wav_line_out_tag_bytes];
    std::memcpy(header, "RIFF", 4);
    put_le(header + 4, static_cast<std::uint32_t>(36 + tag) + data_size + pad, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);   // fmt chunk size
    put_le(header + 20, 1, 2);    // PCM
    put_le(header + 22, 1, 2);    // mono
    put_le(header + 24, rate, 4);
    put_le(header + 28, rate * static_cast<std::uint32_t>(bytes), 4); // bytes per second
    put_le(header + 32, static_cast<std::uint32_t>(bytes), 2);        // bytes per sample frame
    put_le(header + 34, static_cast<std::uint32_t>(8 * bytes), 2);    // bits per sample
    std::memcpy(header + 36, wav_line_out_tag, tag);
    std::memcpy(header + 36 + tag, "data", 4);
    put_le(header + 40 + tag, data_size, 4);
    return std::fwrite(header, 1, wav_header_bytes + tag, out) == wav_header_bytes + tag;
}

bool finish(sample_writer& w)
{
    if (w.fill + 3 > sizeof w.block) // the last sample and the pad
        w.flush();
    if (w.into > 0)
        w.end_sample(); // the last, from what there is of it
    if (w.sound == wav_sound::levels && w.written % 2)
        w.block[w.fill++] = 0x80; // the pad byte
    w.flush();
    return w.ok && std::fflush(w.out) == 0;
}

} // namespace

std::uint64_t wav_max_image_bytes(std::uint32_t rate, wav_sound sound)
{
    // The largest n with wav_samples(8 * n, rate) * bytes_per_sample <= max_data_size.
    return max_data_size / static_cast<std::uint64_t>(bytes_per_sample(sound)) * 4800 / rate / 8;
}

bool write_wav(std::FILE* image, std::uint64_t image_bytes, std::uint32_t rate, std::FILE* out)
{
    if (!write_header(image_bytes, rate, wav_sound::levels, out))
        return false;
    sample_writer w(out, rate, wav_sound::levels);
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

bool write_wav(const std::vector<std::uint8_t>& image, std::uint32_t rate, std::FILE* out, wav_sound sound)
{
    if (!write_header(image.size(), rate, sound, out))
        return false;
    sample_writer w(out, rate, sound);
    for (const std::uint8_t byte : image)
        w.put_byte(byte);
    return finish(w);
}

bool wav_holds_image(const std::uint8_t* first, std::size_t n, std::uint64_t& samples)
{
    auto le = [first](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | first[at + static_cast<std::size_t>(i)];
        return v;
    };
    if (n < wav_header_bytes || std::memcmp(first, "RIFF", 4) != 0 || std::memcmp(first + 8, "WAVEfmt ", 8) != 0 ||
        le(16, 4) != 16 || le(20, 2) != 1 || le(22, 2) != 1 || le(24, 4) != 4800 || le(34, 2) != 8 ||
        std::memcmp(first + 36, "data", 4) != 0)
        return false;
    samples = le(40, 4);
    return true;
}

void wav_levels_to_image(const std::uint8_t* samples, std::size_t bytes, std::uint8_t* image)
{
    for (std::size_t i = 0; i < bytes; ++i) {
        std::uint8_t byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = static_cast<std::uint8_t>(byte << 1 | (samples[8 * i + static_cast<std::size_t>(b)] >= 0x80));
        image[i] = byte;
    }
}

std::vector<std::uint8_t> tap_sound_image(const std::vector<tap_file>& files, tape_format format)
{
    tape_layout layout;
    layout.lead_in_bits = 2400;
    layout.leader_bytes = 256;
    return pack_waves(tape_waves(files, format, layout), 0);
}
