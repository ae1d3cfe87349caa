// A cassette deck playing a tape into the Oric's CB1: .TAP files laid out as a tape,
// fast or slow format, with a speed error, jitter on each edge, and a motor that only
// turns while the Oric's relay (PB6) is on.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tape/tap.h"

struct deck_settings {
    tape_format format = tape_format::fast;
    double speed_error = 0.0; // +0.05: the tape runs 5% fast, every wave 5% shorter
    double jitter_us = 0.0;   // each edge early or late by up to this much
    std::uint32_t seed = 1;
    tape_layout layout;
};

struct tape_deck {
    // Each wave: a rising edge, high for the first half, low for the second (ns).
    std::vector<std::uint32_t> half_ns;
    std::vector<std::uint8_t> wave_bits; // what each wave stands for: 1 short, 0 long
    std::size_t next_half = 0;
    std::int64_t into_half_ns = 0;
    bool level = false;
    bool ended = true;
    std::uint64_t ns_played = 0;
};

void deck_load(tape_deck& deck, const std::vector<tap_file>& files, const deck_settings& settings);
// Plays for this long if the motor turns; the level on CB1 afterwards.
bool deck_play(tape_deck& deck, std::int64_t ns, bool motor_on);
