// The deck's sound on its way to CB1: samples (a tape the deck renders, or a recording)
// take the sound faults the settings ask for (level, inversion, dropouts, hum, hiss,
// clicks), go through the Oric's tape input, and become the levels the deck plays.
// A piece at a time, so that a long tape never needs all its sound at once.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "audio/tape_input.h"
#include "sim/tape_deck.h"

struct deck_sound {
    tape_deck* deck = nullptr;
    deck_settings settings;
    tape_input input;
    std::mt19937_64 rng;
    std::uint64_t sample = 0;          // samples played so far
    double level = 0;                  // the tape's signal, of full scale
    double gain = 1, hiss = 0, hum = 0; // of full scale
    double next_dropout_s = 0, dropout_from_s = -1, dropout_to_s = -1, dropout_gain = 1;
    double next_click_s = 0, click_at_s = -1, click_height = 0;
    std::vector<double> changes;
    std::int64_t last_change_ns = 0;
};

// The deck empty, ready for sound of this many samples a second.
void deck_sound_begin(deck_sound& sound, tape_deck& deck, double rate, const deck_settings& settings);
// Plays n samples (full scale 1.0; they are changed in place by the faults).
void deck_sound_play(deck_sound& sound, float* samples, std::size_t n);
// The sound is over: the deck holds the whole tape.
void deck_sound_end(deck_sound& sound);
