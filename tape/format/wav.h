// A pulse image as audio: each image bit one 1/4800 s level, 1 high and 0 low.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape/format/tap.h"

constexpr std::uint8_t wav_high = 0xE0;
constexpr std::uint8_t wav_low = 0x20;

// Samples for this many image bits at this rate: sample n takes bit n * 4800 / rate,
// so the timing is exact over any length of tape.
std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate);

// The longest image, in bytes, that one WAV file holds at this rate (its sizes are 32-bit).
std::uint64_t wav_max_image_bytes(std::uint32_t rate);

// Writes mono 8-bit PCM of the next image_bytes bytes of the stream `image`, at most
// wav_max_image_bytes(rate). False when a stream failed (errno says why) or the image
// ended early (feof(image)).
bool write_wav(std::FILE* image, std::uint64_t image_bytes, std::uint32_t rate, std::FILE* out);

// The same from an image in memory.
bool write_wav(const std::vector<std::uint8_t>& image, std::uint32_t rate, std::FILE* out);

// Files of a .TAP laid out as a real Oric's CLOAD wants them, as a pulse image at 4800
// levels a second: a long lead-in and 256 sync bytes (the ROM needs time to lock on,
// the deck's motor to settle), then each file as tape_waves lays it out; the last byte
// completed with 0s, low, as the line rests. What to play into an Oric's tape input.
std::vector<std::uint8_t> tap_sound_image(const std::vector<tap_file>& files, tape_format format);
constexpr std::uint32_t tap_sound_rate = 44100; // a sound card's: what a .TAP's sound is written at
