// Noise put straight onto CB1, as the levels the deck plays: bursts of glitches, a low
// tone, a silence of one T1 wrap. Each probe counts the bits the PC received wrongly
// after the fault, against the tape's own waves; the sender must read every one of
// them right once the fault is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "chain_run.h"
#include "control/control.h"
#include "link/link.h"
#include "oric_port.h"
#include "sender_watch.h"
#include "test_helpers.h"

namespace {

// The waves of `halves` (high, low, high, low...), put into the tape before wave `at`.
struct probe_fault {
    std::size_t at = 0;
    std::vector<std::uint32_t> halves;
};

struct probe_result {
    std::size_t after = 0;      // bits compared after the fault
    std::size_t wrong_after = 0;
    std::size_t wrong_before = 0;
    std::vector<std::uint8_t> bits; // what the PC received
    std::vector<std::uint8_t> expected;
};

probe_result probe(const std::vector<tap_file>& tape, tape_format format, const probe_fault& fault)
{
    chain = chain_pc{};
    deck_settings settings;
    settings.format = format;
    settings.digital = true;
    pc_link_start(chain.link, chain_sender(), tape, settings);
    tape_deck& deck = chain.link.machine.deck;
    const std::size_t at_half = std::min(2 * fault.at, deck.half_ns.size());
    deck.half_ns.insert(deck.half_ns.begin() + static_cast<std::ptrdiff_t>(at_half), fault.halves.begin(), fault.halves.end());
    capture_length = 0;
    bit_count = 0;
    port_error = nullptr;
    line_idle();
    receive_bits();

    probe_result r;
    r.bits = captured_bits();
    r.expected = deck.wave_bits;
    // The first edge starts the first timing: received bit i is wave i + 1 before the fault.
    const std::size_t fault_waves = fault.halves.size() / 2;
    r.wrong_before = SIZE_MAX;
    for (std::size_t g = 45; g <= 55; ++g)
        r.wrong_before = std::min(r.wrong_before, mismatches(r.bits, g, r.expected, 50, fault.at > 60 ? fault.at - 60 : 0));
    // After it, whatever the fault became (one bit per glitch, or fewer when edges merged):
    // the alignment that fits the next 2500 waves best (a slow lead-in is 1600 short
    // waves), then every bit to the end.
    const std::size_t resume = fault.at + 1;
    std::size_t best = SIZE_MAX, best_g = 0;
    for (std::size_t g = resume > 10 ? resume - 10 : 0; g <= resume + fault_waves + 10; ++g) {
        const std::size_t m = mismatches(r.bits, g, r.expected, resume, 2500);
        if (m < best) {
            best = m;
            best_g = g;
        }
    }
    // Waves never received count as wrong bits too (but the tape's last: no edge ends it).
    r.after = r.expected.size() - 1 - resume;
    const std::size_t received = std::min(r.bits.size() - std::min(r.bits.size(), best_g), r.after);
    r.wrong_after = mismatches(r.bits, best_g, r.expected, resume, received) + (r.after - received);
    return r;
}

std::vector<std::uint32_t> tone(std::size_t waves, double wave_us)
{
    return std::vector<std::uint32_t>(2 * waves, static_cast<std::uint32_t>(wave_us * 500));
}

// Where the second file's leader begins, in waves.
std::size_t second_file_wave(const std::vector<tap_file>& tape, tape_format format)
{
    return tape_waves({tape[0]}, format, tape_layout{}).size();
}

void report(const char* what, const probe_result& r)
{
    std::printf("%-44s %5zu of %5zu bits wrong after the fault (%zu before; %zu bits received, %zu waves)\n", what,
                r.wrong_after, r.after, r.wrong_before, r.bits.size(), r.expected.size());
}

TEST(SenderProbes, GlitchesInTheLeadIn)
{
    const probe_result r = probe(chain_fixture("rl-bin.tap"), tape_format::fast, {60, tone(80, 120)});
    report("80 glitch waves of 60+60 us in the lead-in", r);
    EXPECT_GT(r.after, 5000u);
    EXPECT_EQ(r.wrong_after, 0u);
}

TEST(SenderProbes, RandomGlitchesBetweenFiles)
{
    std::vector<tap_file> tape = chain_fixture("rl-bas.tap");
    const std::vector<tap_file> second = chain_fixture("rl-bin.tap");
    tape.insert(tape.end(), second.begin(), second.end());
    const std::size_t at = second_file_wave(tape, tape_format::fast);
    for (const std::size_t waves : {50, 100, 300}) {
        for (const std::uint32_t seed : {1u, 2u, 3u}) {
            std::mt19937 rng(seed);
            std::uniform_int_distribution<std::uint32_t> half(10000, 200000);
            probe_fault f{at, {}};
            for (std::size_t i = 0; i < 2 * waves; ++i)
                f.halves.push_back(half(rng));
            const probe_result r = probe(tape, tape_format::fast, f);
            const std::string what = "random glitches, " + std::to_string(waves) + " waves, seed " + std::to_string(seed);
            report(what.c_str(), r);
            EXPECT_GT(r.after, 5000u) << what;
            EXPECT_EQ(r.wrong_after, 0u) << what;
        }
    }
}

TEST(SenderProbes, ALowToneBeforeTheLeader)
{
    struct tone_case {
        tape_format format;
        std::size_t waves;
        double wave_us;
    };
    for (const tone_case c : {tone_case{tape_format::fast, 50, 1400}, tone_case{tape_format::fast, 400, 1400},
                              tone_case{tape_format::fast, 100, 940}, tone_case{tape_format::slow, 400, 1400},
                              tone_case{tape_format::slow, 100, 940}}) {
        const std::vector<tap_file> tape = chain_fixture(c.format == tape_format::fast ? "rl-bin.tap" : "rl-bas.tap");
        const probe_result r = probe(tape, c.format, {100, tone(c.waves, c.wave_us)});
        char what[80];
        std::snprintf(what, sizeof what, "%s tape, %zu waves of %.2f ms", c.format == tape_format::fast ? "fast" : "slow",
                      c.waves, c.wave_us / 1000);
        report(what, r);
        EXPECT_GT(r.after, 2000u) << what;
        EXPECT_EQ(r.wrong_after, 0u) << what;
    }
}

// A silence of one T1 wrap and a little more (T1 runs from 1984 us and wraps every
// 65.536 ms): the wave across it is a silence, a 0, never a short wave.
TEST(SenderProbes, ASilenceOfOneTimerWrapIsASilence)
{
    const std::vector<tap_file> tape = chain_fixture("rl-bin.tap");
    for (double ms = 65.5; ms <= 67.51; ms += 0.1) {
        // The silence in the low half of a 1 in the lead-in, 150 waves in.
        chain = chain_pc{};
        probe_fault f{150, {208000, static_cast<std::uint32_t>(ms * 1e6)}};
        const probe_result r = probe(tape, tape_format::fast, f);
        std::size_t zeros = 0;
        for (std::size_t g = 100; g < 190 && g < r.bits.size(); ++g) // the leader starts at 199
            zeros += r.bits[g] == 0;
        char what[80];
        std::snprintf(what, sizeof what, "a silence of %.2f ms in the lead-in", ms);
        report(what, r);
        EXPECT_EQ(zeros, 1u) << what << ": " << zeros << " zeros; the silence reads as one 0 in a lead-in of 1s";
        EXPECT_EQ(r.wrong_after, 0u) << what;
    }
}

} // namespace
