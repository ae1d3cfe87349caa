// A cassette deck playing a tape into the Oric's CB1: .TAP files laid out as a tape,
// fast or slow format, played as sound through the Oric's tape input
// (audio/tape_input.h), with the faults of a real tape and deck (a speed error, jitter
// on each edge, wow and flutter, an inverted signal, the motor's spin-up; hiss, hum,
// clicks, dropouts, a quiet or loud tape), and a motor that only turns while the
// Oric's relay (PB6) is on. It plays a recording as well (sim/deck_sound.h).
#pragma once

#include <cstdint>
#include <vector>

#include "tape/format/tap.h"

struct deck_settings {
    tape_format format = tape_format::fast;
    double speed_error = 0.0;  // +0.05: the tape runs 5% fast, every wave 5% shorter
    double jitter_us = 0.0;    // each edge early or late by up to this much
    double wow = 0.0;          // 0.04: the speed swings up to 4% either way (wow and flutter)
    bool inverted = false;     // the signal upside down: every rising edge a falling one
    double spin_up_ms = 0;     // the motor reaches its speed this long after it starts (on the
                               // levels as they play: the input's filters see the sound at speed)
    std::uint32_t seed = 1;
    tape_layout layout;
    // The sound (none of it when digital: the levels go straight onto CB1).
    bool digital = false;
    double sample_rate = 44100;
    double level_db = 0;       // against a nominal tape (half of full scale): -20 a quiet one
    double hiss_db = 0;        // white noise, this signal-to-noise ratio; 0: none
    bool hum = false;          // 50 Hz mains, 20 dB below a nominal tape
    double clicks_per_minute = 0;
    double dropouts_per_minute = 0; // the signal falls by 20 to 40 dB for 5 to 50 ms
};

constexpr double deck_hum_db = -20;
constexpr double deck_dropout_least_db = 20, deck_dropout_most_db = 40;
constexpr double deck_dropout_shortest_ms = 5, deck_dropout_longest_ms = 50;

// A half longer than 32 bits of ns hold (4.29 s: a long silence in a recording) is
// kept as halves of this many ns that keep the level, then the rest.
constexpr std::uint32_t deck_half_goes_on = UINT32_MAX;

struct tape_deck {
    // The signal as levels, in tape time (ns at the deck's speed once it has spun up):
    // half 0 has first_level, and the level changes at every boundary but after a half
    // of deck_half_goes_on.
    std::vector<std::uint32_t> half_ns;
    bool first_level = true;
    std::vector<std::uint8_t> wave_bits; // what each wave stands for: 1 short, 0 long
    std::size_t next_half = 0;
    std::uint64_t into_half_ns = 0;
    bool level = true;
    bool ended = true;
    std::uint64_t ns_played = 0;     // time the motor has turned
    std::uint64_t position_ns = 0;   // how far the tape has moved, in its own time
    std::uint64_t spin_up_ns = 0;
    std::uint64_t since_start_ns = 0; // since the motor last started
    bool turning = false;
    std::uint64_t dropouts = 0;
    std::uint64_t clicks = 0;
};

// Lays the tape out with the faults these settings ask for, as sound unless digital.
void deck_load(tape_deck& deck, const std::vector<tap_file>& files, const deck_settings& settings);

struct deck_transitions {
    bool rose = false;
    bool fell = false;
    bool level = false; // at the end
};
// Plays for this long if the motor turns: the level's changes meanwhile. Any length of
// time at once gives the same as many short steps.
deck_transitions deck_play_through(tape_deck& deck, std::uint64_t ns, bool motor_on);
inline deck_transitions deck_play(tape_deck& deck, std::uint64_t ns, bool motor_on)
{
    // Most steps end inside the same half, at full speed.
    if (motor_on && deck.turning && !deck.ended && deck.since_start_ns >= deck.spin_up_ns &&
        deck.into_half_ns + ns < deck.half_ns[deck.next_half]) {
        deck.into_half_ns += ns;
        deck.ns_played += ns;
        deck.since_start_ns += ns;
        deck.position_ns += ns;
        return {false, false, deck.level};
    }
    return deck_play_through(deck, ns, motor_on);
}
// How far the tape is, in seconds of its own signal.
double deck_tape_seconds(const tape_deck& deck);
