// The level changes of a recording (the tape input's comparator, audio/tape_input.h)
// into the waves a capture holds: one captured bit per wave, 1 short, 0 long. It has
// the whole recording, so it does what the Oric's ROM cannot: it drops the flicker of a
// click, joins a wave split by noise, finds the polarity from which half of a wave is
// the one that varies, times each wave from both its edges, and tracks the deck's speed
// and wow from the waves themselves. Fast and slow format alike: a slow tape is made of
// the same short and long waves. Two waves in a row that the timings from their first
// and from their middle edges read as opposite swaps are read by which fits the halves
// of a tape's waves better, and in doubt when neither fits clearly better. Where the
// waves of a repeated pattern (a leader's sync bytes) show strong hiss, a wave near the
// line between short and long is in doubt too; phase distortion, which moves such a
// pattern's waves alike, shows no hiss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The nominal short wave (two 1/4800 s halves) and where the ROM puts the line between
// short and long.
constexpr double nominal_short_wave = 2.0 / 4800;
constexpr double nominal_wave_threshold = 512e-6;

struct recording_wave {
    double seconds = 0; // its first edge, in the recording's own time
    double length = 0;  // to the next wave's first edge
    bool one = false;   // short: a captured 1
    // One of two waves in a row whose shared edge noise moved so far that they read
    // short then long or long then short alike: a swap that parity cannot see. Or, under
    // strong hiss, a wave this near the line between short and long: two in a byte are
    // a pair of wrong waves parity cannot see either.
    bool uncertain = false;
    // Read where the noise figure (wave_reader::noise) says hiss is strong enough to
    // move a wave across the line.
    bool noisy = false;
};

enum class wave_polarity { unknown, rising, falling }; // the edge that begins a wave

struct wave_reader {
    // Level changes not yet grouped into waves: a few, or at the start the ones held
    // until the polarity is known.
    std::vector<double> edges;
    bool next_rises = true;   // the kind of the next edge kept: the first is a rise
    bool first_rises = true;  // the kind of edges[0]
    wave_polarity polarity = wave_polarity::unknown;
    int votes_rising = 0, votes_falling = 0;
    double queue[4] = {};     // the last changes, until the next show they are no flicker
    int queued = 0;

    // The last wave, held back so that a fragment after it (too short to be a wave) can
    // join it.
    recording_wave part;
    bool in_part = false;
    // The second wave of a pair whose reading was chosen with the first (make_waves).
    double paired_length = 0;
    bool paired = false, paired_uncertain = false;
    // The halves of a short and of a long wave (index: short), as the deck plays them now.
    double halves[2][2] = {{nominal_short_wave / 2, nominal_short_wave}, {nominal_short_wave / 2, nominal_short_wave / 2}};

    // Noise apart from phase distortion: distortion moves each wave of a repeated pattern
    // (a leader's sync bytes, a run of one byte, the 1s of a gap) by the same amount, so
    // where the waves repeat a byte's frame (13 waves) earlier, each one's difference from
    // its counterpart is noise alone.
    double last_lengths[16] = {}; // the last waves' lengths from their first edges
    std::uint32_t kinds = 0;      // the last waves' kinds, the latest lowest: 1 short
    int repeating = 0;            // waves in a row of the kind 13 waves before them
    std::uint64_t timed_waves = 0;
    // The mean difference: for Gaussian noise about one wave's spread (the mean of |d|
    // for d of spread s*sqrt(2) is 1.13 s).
    double noise = 0;

    // Tracking: the short and long waves as the deck plays them now.
    double short_wave = nominal_short_wave, long_wave = 1.5 * nominal_short_wave;
    bool in_signal = false;
    int odd_run = 0;                       // waves in a row that are no tape wave
    int recent = 0, fitting_recent = 0;    // waves lately, and those of a tape's lengths
    std::vector<recording_wave> candidates; // a run that may be the signal beginning
    bool silence_said = false;             // a 0 already put for the silence now

    // What was found, for the report.
    std::uint64_t waves = 0;
    double short_sum = 0;
    std::uint64_t short_count = 0;
    bool signal_found = false;
};

void wave_reader_start(wave_reader& r);
// Takes level changes (seconds, in order; the first one a rise, then alternating) and
// appends the waves made sure of to `out`.
void wave_reader_take(wave_reader& r, const double* changes, std::size_t n, std::vector<recording_wave>& out);
// The recording ended: the last waves.
void wave_reader_end(wave_reader& r, std::vector<recording_wave>& out);

// The deck's speed against the nominal, from the short waves read (1 when none were).
double wave_reader_speed(const wave_reader& r);
