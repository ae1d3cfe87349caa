// A pulse image as audio: each image bit one 1/4800 s level, 1 high and 0 low.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape/format/tap.h"

constexpr std::uint8_t wav_high = 0xE0;
constexpr std::uint8_t wav_low = 0x20;

// How the image's levels become samples.
enum class wav_sound {
    // 8-bit unsigned, wav_high and wav_low only, each sample the level of the bit it
    // starts in: a capture's audio, what emulators load, and what kind_of tells apart.
    levels,
    // 16-bit signed at half of full scale (-6 dBFS, a line-out level), each sample the
    // mean of the levels over its time, so that an edge between samples keeps its place:
    // a .TAP's sound, to play into an Oric or onto a cassette.
    line_out,
};
constexpr std::int16_t wav_line_out_peak = 16384;
// Between its fmt and data chunks, a line-out WAV names the program that wrote it, as
// WAV files do (LIST INFO ISFT): what tells it from a recording, which is never
// written over, when it is named as OUT again.
constexpr char wav_line_out_tag[] = "LIST\x1A\0\0\0INFOISFT\x0E\0\0\0morvane-image"; // its last 0: the pad
constexpr std::size_t wav_line_out_tag_bytes = sizeof wav_line_out_tag;

// Samples for this many image bits at this rate: sample n takes bit n * 4800 / rate,
// so the timing is exact over any length of tape.
std::uint64_t wav_samples(std::uint64_t image_bits, std::uint32_t rate);

// The longest image, in bytes, that one WAV file holds at this rate (its sizes are 32-bit).
std::uint64_t wav_max_image_bytes(std::uint32_t rate, wav_sound sound = wav_sound::levels);

// Writes mono 8-bit PCM (wav_sound::levels) of the next image_bytes bytes of the stream
// `image`, at most wav_max_image_bytes(rate). False when a stream failed (errno says
// why) or the image ended early (feof(image)).
bool write_wav(std::FILE* image, std::uint64_t image_bytes, std::uint32_t rate, std::FILE* out);

// The same from an image in memory, in either sound.
bool write_wav(const std::vector<std::uint8_t>& image, std::uint32_t rate, std::FILE* out,
               wav_sound sound = wav_sound::levels);

// A WAV that write_wav wrote at 4800 Hz in wav_sound::levels holds the image itself, a
// sample a bit: whether these first bytes of a file (at least wav_header_bytes) are
// such a WAV's header, and how many samples it holds.
constexpr std::size_t wav_header_bytes = 44;
bool wav_holds_image(const std::uint8_t* first, std::size_t n, std::uint64_t& samples);

// Such samples, eight at a time, back into the image bytes they came from.
void wav_levels_to_image(const std::uint8_t* samples, std::size_t bytes, std::uint8_t* image);

// Files of a .TAP laid out as a real Oric's CLOAD wants them, as a pulse image at 4800
// levels a second: a long lead-in and 256 sync bytes (the ROM needs time to lock on,
// the deck's motor to settle), then each file as tape_waves lays it out; the last byte
// completed with 0s, low, as the line rests. What to play into an Oric's tape input.
std::vector<std::uint8_t> tap_sound_image(const std::vector<tap_file>& files, tape_format format);
constexpr std::uint32_t wav_default_rate = 44100; // a sound card's, and what any player plays
