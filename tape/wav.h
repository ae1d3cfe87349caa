// A pulse image as audio: each image bit one 1/4800 s level, 1 high and 0 low.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr std::uint8_t wav_high = 0xE0;
constexpr std::uint8_t wav_low = 0x20;

// Samples for this many image bits at this rate: sample n takes bit n * 4800 / rate,
// so the timing is exact over any length of tape.
std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate);

// Writes mono 8-bit PCM. False when the stream failed (errno says why).
bool write_wav(std::FILE* image, std::uint64_t image_bits, std::uint32_t rate, std::FILE* out);
