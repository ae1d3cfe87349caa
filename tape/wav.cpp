/*
 * Turns a packed bit image into a WAV stream, one byte per sample. The sample count fixes the
 * header sizes first, then one forward pass over the image fills in the data, so neither stream
 * needs to seek.
 */
#include "tape/wav.h"

#include <cstring>

std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate)
{
    // Rounds up so the last bit gets its final partial sample: 1 bit at 44100 gives 48899 / 4800 =
    // 10 samples, and sample 9 still maps to bit 0.
    return (image_bits * rate + 4799) / 4800;
}

static void put_le(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool write_wav(std::FILE* image, std::uint64_t image_bits, std::uint32_t rate, std::FILE* out)
{
    const std::uint64_t samples = wav_samples(image_bits, rate);
    const std::uint32_t data_size = static_cast<std::uint32_t>(samples);
    const std::uint32_t pad = data_size % 2; // chunks are word aligned
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44, and counts the pad byte;
    // the data size below does not.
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
    std::fwrite(header, 1, sizeof header, out);

    std::uint64_t next_bit = 0; // bits of the image read so far
    int byte = 0;
    int level = 0;
    for (std::uint64_t n = 0; n < samples; ++n) {
        const std::uint64_t bit = n * 4800 / rate;
        // Rates above 4800 repeat a bit over several samples; lower rates pass over bits here,
        // still fetching each byte in turn. Bits come highest first.
        while (next_bit <= bit) {
            if (next_bit % 8 == 0 && (byte = std::fgetc(image)) == EOF)
                return false;
            level = (byte >> (7 - next_bit % 8)) & 1;
            ++next_bit;
        }
        std::fputc(level ? wav_high : wav_low, out);
    }
    if (pad)
        std::fputc(0x80, out);
    return std::ferror(out) == 0;
}
