// The deck's waves timed on the virtual Oric by a few 6502 instructions, with T2 as
// the ROM does it: fast and slow tapes, the deck's speed right and 5% off either way.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/oric.h"

namespace {

tap_file load_first(const char* path)
{
    std::vector<tap_file> files;
    std::string why;
    EXPECT_TRUE(load_tap(path, files, why)) << path << ": " << why;
    return files.empty() ? tap_file{} : files[0];
}

TEST(Deck, RomStyleTimingClassifiesEveryWave)
{
    const tap_file timer = load_first(WAVE_TIMER_TAP);
    const std::vector<tap_file> tape = {load_first(FIXTURES_DIR "/rl-bas.tap")};
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        for (const double speed_error : {0.0, 0.05, -0.05}) {
            SCOPED_TRACE(std::string(format == tape_format::fast ? "fast" : "slow") + ", speed error " +
                         std::to_string(speed_error));
            // This one machine serves all six passes, so oric_power_on has to come first in each,
            // before the deck and the program are loaded.
            static oric machine;
            oric_power_on(machine);
            deck_settings settings;
            settings.format = format;
            settings.speed_error = speed_error;
            settings.layout.lead_in_bits = 0;
            deck_load(machine.deck, tape, settings);
            oric_load_and_start(machine, timer);
            oric_run_until(machine, 1000000);
            ASSERT_FALSE(machine.cpu.jammed);
            // The first edge is the second wave's; the first result times nothing.
            const std::uint8_t* results = machine.ram + 0x2000;
            int wrong = 0;
            for (int i = 1; i < 256; ++i) {
                // T2 counts down, so a higher reading means less time has passed: 0xFE or 0xFF is
                // a short wave, a 1, and anything lower a long one, a 0. Result i is held against
                // wave i, so a single missed edge would shift every later pair.
                const int measured = results[i] >= 0xFE ? 1 : 0;
                wrong += measured != machine.deck.wave_bits[static_cast<std::size_t>(i)];
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace

namespace {

std::vector<tap_file> rl_bas()
{
    std::vector<tap_file> files;
    std::string why;
    EXPECT_TRUE(load_tap(FIXTURES_DIR "/rl-bas.tap", files, why)) << why;
    return files;
}

// Adds the halves from index from up to but not including to, stopping early at the vector's end.
// The total is 64-bit because 32 bits of nanoseconds run out after about 4.3 s of tape.
std::uint64_t sum(const std::vector<std::uint32_t>& v, std::size_t from, std::size_t to)
{
    std::uint64_t s = 0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        s += v[i];
    return s;
}

// Each fault of the deck's timing, as what it does to the levels (the sound's faults:
// test_tape_input.cpp).
TEST(Deck, PlaysATapesFaults)
{
    tape_deck clean, d;
    deck_settings digital;
    digital.digital = true;
    deck_load(clean, rl_bas(), digital);
    const std::uint64_t length = sum(clean.half_ns, 0, clean.half_ns.size());

    deck_settings fast = digital;
    fast.speed_error = 0.20;
    deck_load(d, rl_bas(), fast);
    EXPECT_NEAR(static_cast<double>(sum(d.half_ns, 0, d.half_ns.size())), length / 1.2, length * 0.001)
        << "20% fast: every wave shorter by that much";

    deck_settings jitter = digital;
    jitter.jitter_us = 10;
    deck_load(d, rl_bas(), jitter);
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < d.half_ns.size(); ++i)
        worst = std::max<std::int64_t>(worst, std::abs(static_cast<std::int64_t>(d.half_ns[i]) - clean.half_ns[i]));
    EXPECT_LE(worst, 20000) << "each edge moved by at most 10 us: a half by at most 20";
    // One edge moved alone changes a half by at most 10 us, so passing 15 us takes both its edges
    // moved in opposite directions.
    EXPECT_GT(worst, 15000);

    deck_settings wow = digital;
    wow.wow = 0.04;
    deck_load(d, rl_bas(), wow);
    double lo = 1e9, hi = 0; // the wave's length, over stretches of 100 waves
    for (std::size_t i = 0; i + 200 <= d.half_ns.size(); i += 200) {
        const double ratio = static_cast<double>(sum(d.half_ns, i, i + 200)) / static_cast<double>(sum(clean.half_ns, i, i + 200));
        lo = std::min(lo, ratio);
        hi = std::max(hi, ratio);
    }
    // A 4% swing in speed gives length ratios near 1 / 1.04 = 0.962 at the fastest and 1 / 0.96 =
    // 1.042 at the slowest; averaging over a stretch pulls them slightly inward.
    EXPECT_LT(lo, 0.975) << "wow: the speed swings up";
    EXPECT_GT(hi, 1.025) << "and down";
    EXPECT_GT(lo, 0.95);
    EXPECT_LT(hi, 1.05);

    deck_settings inverted = digital;
    inverted.inverted = true;
    deck_load(d, rl_bas(), inverted);
    EXPECT_TRUE(d.half_ns == clean.half_ns);
    EXPECT_FALSE(d.first_level) << "the same signal, upside down";
}

// The motor's spin-up: the tape comes up to speed over its time, however the time is cut.
TEST(Deck, SpinsUp)
{
    deck_settings s;
    s.spin_up_ms = 400;
    tape_deck one, many;
    deck_load(one, rl_bas(), s);
    deck_load(many, rl_bas(), s);
    deck_play(one, 200000000, true);
    // The same 200 ms in steps of 1000 ns. The positions must match exactly, so no rounding may
    // build up from call to call.
    for (int i = 0; i < 200000; ++i)
        deck_play(many, 1000, true);
    EXPECT_EQ(one.position_ns, many.position_ns);
    EXPECT_EQ(one.next_half, many.next_half);
    // Speed grows evenly from zero, so after t of a spin-up lasting T the tape has moved t * t /
    // (2 * T): 200 * 200 / 800 = 50 ms.
    EXPECT_EQ(one.position_ns, 50000000u) << "half of the spin-up: a quarter of its time's tape";
    deck_play(one, 400000000, true);
    // The first 200 ms of this call end the spin-up at 400 * 400 / 800 = 200 ms of tape and the
    // rest runs at full speed, so one call has to split at that boundary.
    EXPECT_EQ(one.position_ns, 200000000u + 200000000u) << "then full speed";
    deck_play(one, 1000000, false);
    deck_play(one, 100000000, true);
    // The stop adds no tape but restarts the ramp from zero: 100 * 100 / 800 = 12.5 ms.
    EXPECT_EQ(one.position_ns, 400000000u + 12500000u) << "the motor stopped: it spins up again";
}

} // namespace
