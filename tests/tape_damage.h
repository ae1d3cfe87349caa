// Damaged captures for judging the decoder: the waves of real .TAP files laid out as
// a tape, the places of every part of every file in them, the damage old tapes and
// decks do to waves, and the pulse image the capture program writes for them. Made
// from the tape layout alone; nothing here reads a capture back.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/pulses.h"
#include "tape/format/tap.h"

// Where a file's parts begin, in waves from the start of the tape.
struct file_marks {
    std::size_t leader = 0;    // first sync byte
    std::size_t last_sync = 0; // the last sync byte
    std::size_t dollar = 0;    // the 0x24
    std::size_t header = 0;    // header byte 0; header byte k is byte(header_byte, k)
    std::size_t name = 0;      // first character of the name
    std::size_t name_end = 0;  // the name's 0x00
    std::size_t gap = 0;       // first 1 of the gap after the name
    std::size_t data = 0;      // data byte 0
    std::size_t data_end = 0;  // first wave after the last data byte
};

struct wave_tape {
    tape_format format = tape_format::fast;
    std::vector<tap_file> files;
    std::vector<std::uint8_t> waves; // one captured bit per wave: 1 short, 0 long
    std::vector<file_marks> marks;
    std::vector<std::size_t> bit_wave; // wave index of every tape bit, and one past the end

    // The wave of bit `bit` (0 start, 1-8 data, 9 parity, 10-12 stop) of the tape byte
    // whose start bit is the first wave of `byte_start`, `index` bytes further on.
    std::size_t wave_of(std::size_t byte_start, std::size_t index, int bit) const;
};

wave_tape make_tape(const std::vector<tap_file>& files, tape_format format, const tape_layout& layout = tape_layout{});

// One wave read the other way (a dropout of signal, a crease, a speck of dust).
void flip_wave(wave_tape& t, std::size_t wave);
// Waves lost to a dropout: `count` waves from `wave` become one long wave, as the
// sender times the silence as one wave.
void drop_waves(wave_tape& t, std::size_t wave, std::size_t count);
// Waves lost to a dropout that the deck filled with hiss: `count` waves from `wave`
// become as many waves of no pattern, short or long at random.
void noise_waves(wave_tape& t, std::size_t wave, std::size_t count, std::mt19937_64& rng);
// `count` waves of hiss before the tape (the motor starting, the head settling).
void noise_before(wave_tape& t, std::size_t count, std::mt19937_64& rng);
// Edges missed, each with probability `rate`: the wave ends with the next one's end,
// one long wave. Edges too many: a wave split by a spurious edge, two short waves.
void miss_edges_at_random(wave_tape& t, double rate, std::mt19937_64& rng);
void add_edges_at_random(wave_tape& t, double rate, std::mt19937_64& rng);
// The deck paused: one long wave more before `wave`.
void pause_before(wave_tape& t, std::size_t wave);
// Every wave flipped with probability `rate`; the waves flipped, in order.
std::vector<std::size_t> flip_at_random(wave_tape& t, double rate, std::mt19937_64& rng);
// The capture began `count` waves into the tape.
void start_late(wave_tape& t, std::size_t count);
// The deck's signal inverted: the sender times from falling edges instead of rising
// ones, each wave the low half of one original wave and the high half of the next.
void invert_signal(wave_tape& t);

// The pulse image of these waves, as the capture program writes it: a 1 wave is the
// bits 1,0 and a 0 wave 1,0,0, most significant bit first, the last byte completed
// with 1s.
std::vector<std::uint8_t> pulse_image(const std::vector<std::uint8_t>& waves);
// One bit of a pulse image the other way (the image itself damaged, not the tape).
void flip_image_bit(std::vector<std::uint8_t>& image, std::uint64_t bit);

// The image bit at which wave number `wave` begins in that image: a 1 wave is 2 image
// bits, a 0 is 3.
std::uint64_t image_bit_of_wave(const std::vector<std::uint8_t>& waves, std::size_t wave);

// One byte on a fast tape, appended as its waves: a 0 start bit, the 8 data bits least
// significant first, an odd-parity bit and three 1 stop bits.
void frame_byte(std::uint8_t byte, std::vector<std::uint8_t>& waves);
