// Sound recordings of tapes, for judging the sender and the tape input: the waves of
// real .TAP files laid out as a tape (tape_damage.h), played as a line-out would (each
// edge a smooth transition over a recorder's band) and recorded as a sound card would
// (each sample the mean of points across its time), at any rate and speed, and the
// faults of real tapes as sound: hiss, hum, clicks, a quiet or fading tape, a dropout,
// bursts of glitches, the tail of a music track, phase distortion, and the bad samples
// of a broken float recording. Made from the tape layout alone; nothing here
// knows the sender, the deck or the input model.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tape_damage.h"

struct sound_tape {
    double rate = 44100;
    std::vector<float> samples;     // full scale 1.0; a tape at its nominal level peaks at 0.5
    std::vector<double> wave_start; // seconds: where each wave of the layout begins
    wave_tape waves;
};

struct sound_speed {
    double error = 0; // +0.10: every wave 10% shorter
    double wow = 0;   // 0.02: the speed swings 2% either way, about once a second
};

sound_tape play_tape(const std::vector<tap_file>& files, tape_format format, double rate, sound_speed speed = {});

// The faults, on the sound as it is. Levels in dB against the tape's nominal level.
void add_hiss(sound_tape& t, double signal_to_noise_db, std::mt19937_64& rng);
void add_hum(sound_tape& t, double db); // 50 Hz mains
// Mains hum as a deck's power supply gives it: 50 Hz, a rectifier's 100 Hz, a
// transformer's 150 and 250 Hz; their whole at `db` against the signal, RMS over RMS.
void add_mains_hum(sound_tape& t, double db);
// Phase distortion (a head out of true, an old deck's output stage): first-order
// all-pass sections, each turning the phase by 90 degrees at `hz`, the level untouched.
void add_all_pass(sound_tape& t, int sections, double hz);
// A tape that fades: the level falls steadily, in dB, from the tape's own at the start
// to `db` at the end.
void fade(sound_tape& t, double db);
// Samples that no sound reaches, as a float recording may hold them: NaN, +Inf and -Inf
// by turns, at random places.
void add_bad_samples(sound_tape& t, std::size_t count, std::mt19937_64& rng);
// Clicks at random times: sharp spikes of either sign, up to twice the signal.
void add_clicks(sound_tape& t, double per_minute, std::mt19937_64& rng);
void change_level(sound_tape& t, double db);
// The signal falls by depth_db from `at` for `seconds`.
void add_dropout(sound_tape& t, double at, double seconds, double depth_db);
// Sound put in before `at` (the tape after it moves on): glitches (short square pulses
// of random halves in [shortest, longest] seconds), or a tone sweeping between two
// frequencies as a music track's tail might.
void insert_glitches(sound_tape& t, double at, std::size_t pulses, double shortest, double longest, std::mt19937_64& rng);
void insert_tone(sound_tape& t, double at, double seconds, double from_hz, double to_hz);
