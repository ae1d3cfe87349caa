// The whole chain: a .TAP played by the virtual deck, with a real tape's faults, into
// the virtual Oric running the real sender, over the virtual cable to the real
// receiver, written by the real writer, read back by morvane-image.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/control.h"
#include "image/image.h"
#include "link/link.h"
#include "chain_run.h"
#include "sender_labels.h"
#include "sender_watch.h"
#include "test_helpers.h"

namespace {

void expect_same_tap(const chain_run& r, const std::vector<tap_file>& tape)
{
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
}

std::string hex6(std::uint32_t n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", n);
    return text;
}

// --- every fixture, and the faults of real tapes, each one capture

enum class fault { none, fast_deck, slow_deck, wow, inverted, pc_stalls, shaky_fast_deck, shaky_slow_deck };

struct chain_case {
    const char* file;
    tape_format format;
    fault what;
};

std::string case_name(const chain_case& c)
{
    std::string name = c.file;
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    name += c.format == tape_format::fast ? "_fast" : "_slow";
    const char* faults[] = {"", "_20pc_fast_deck", "_20pc_slow_deck", "_wow", "_inverted", "_pc_stalls",
                            "_18pc_fast_jitter_20_wow_4", "_18pc_slow_jitter_20_wow_4"};
    return name + faults[static_cast<int>(c.what)];
}

void PrintTo(const chain_case& c, std::ostream* os)
{
    *os << case_name(c);
}

class Chain : public testing::TestWithParam<chain_case> {};

TEST_P(Chain, GivesTheTapBack)
{
    const chain_case& c = GetParam();
    const std::vector<tap_file> tape = chain_fixture(c.file);
    chain = chain_pc{};
    deck_settings settings;
    settings.format = c.format;
    settings.seed = 7;
    switch (c.what) {
    case fault::none:
        break;
    case fault::fast_deck:
        settings.speed_error = 0.20;
        settings.jitter_us = 10;
        break;
    case fault::slow_deck:
        settings.speed_error = -0.20;
        settings.jitter_us = 10;
        break;
    case fault::wow:
        settings.wow = 0.04;
        settings.jitter_us = 5;
        break;
    case fault::inverted:
        settings.inverted = true;
        settings.jitter_us = 5;
        break;
    case fault::pc_stalls:
        chain.stall_every_us = 2000000;
        chain.stall_us = 400000;
        break;
    case fault::shaky_fast_deck: // near the threshold now and then: no reason to change the edge
    case fault::shaky_slow_deck:
        settings.speed_error = c.what == fault::shaky_fast_deck ? 0.18 : -0.18;
        settings.jitter_us = 20;
        settings.wow = 0.04;
        break;
    }
    const chain_run r = capture(tape, settings, case_name(c));
    if (std::string(c.file) == "ch376-cd.tap") { // one data byte fewer than announced
        EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.report.find("data ended early at file byte 276"), std::string::npos) << r.report;
        EXPECT_NE(r.report.find(", 1 damaged spot,"), std::string::npos) << r.report;
    } else {
        expect_same_tap(r, tape);
    }
    const oric& m = chain.link.machine;
    EXPECT_FALSE(sender_overflowed(m)) << "the ring overflowed";
    EXPECT_EQ(sender_bits_sent(m), chain.acks) << "every bit taken by the PC once";
    if (c.what == fault::pc_stalls) {
        EXPECT_GE(chain.stalls, 2u);
        EXPECT_EQ(chain.drain_us.size(), chain.stalls) << "a backlog left when the tape ended";
        for (const double us : chain.drain_us)
            EXPECT_LT(us, 2e6) << "the ring drained within 2 s of tape after a stall";
        if (!chain.drain_us.empty())
            std::printf("after a 400 ms stall the ring drained in %.0f ms of tape at worst\n",
                        *std::max_element(chain.drain_us.begin(), chain.drain_us.end()) / 1000);
    }
}

std::vector<chain_case> chain_cases()
{
    std::vector<chain_case> cases;
    for (const char* f : {"rl-bas.tap", "rl-bin.tap", "ch376-cd.tap", "ludo-titl.tap", "ludo-main.tap", "edge.tap",
                          "orickong-en.tap"})
        cases.push_back({f, tape_format::fast, fault::none});
    for (const char* f : {"rl-bas.tap", "rl-bin.tap", "ch376-cd.tap"})
        cases.push_back({f, tape_format::slow, fault::none});
    for (const fault what : {fault::fast_deck, fault::slow_deck, fault::wow, fault::inverted}) {
        for (const char* f : {"rl-bin.tap", "ludo-titl.tap"})
            cases.push_back({f, tape_format::fast, what});
        for (const char* f : {"rl-bas.tap", "rl-bin.tap"})
            cases.push_back({f, tape_format::slow, what});
    }
    for (const fault what : {fault::shaky_fast_deck, fault::shaky_slow_deck}) {
        cases.push_back({"ludo-titl.tap", tape_format::fast, what});
        cases.push_back({"rl-bas.tap", tape_format::slow, what});
    }
    cases.push_back({"ludo-titl.tap", tape_format::fast, fault::pc_stalls});
    cases.push_back({"rl-bas.tap", tape_format::slow, fault::pc_stalls});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Chain, testing::ValuesIn(chain_cases()),
                         [](const testing::TestParamInfo<chain_case>& i) { return case_name(i.param); });

// The motor's spin-up stretches the start of the tape: the sender learns the waves as
// they come up to speed, and the file is whole.
TEST(ChainDeck, SpinUpAtTheStart)
{
    const std::vector<tap_file> tape = chain_fixture("ludo-titl.tap");
    chain = chain_pc{};
    deck_settings settings;
    settings.spin_up_ms = 300;
    settings.jitter_us = 5;
    expect_same_tap(capture(tape, settings, "spin-up"), tape);
}

// Dropouts lose waves: the capture says where, the sender goes on to the end.
TEST(ChainDeck, DropoutsAreReportedAsDamage)
{
    const std::vector<tap_file> tape = chain_fixture("ludo-titl.tap");
    chain = chain_pc{};
    deck_settings settings;
    settings.dropouts_per_minute = 30;
    settings.seed = 3;
    const chain_run r = capture(tape, settings, "dropouts");
    EXPECT_GT(chain.link.machine.deck.dropouts, 3u);
    EXPECT_EQ(r.status, 1) << r.report;
    EXPECT_EQ(r.report.find(", 0 damaged spots,"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("LUDOTITL"), std::string::npos) << r.report;
    EXPECT_FALSE(chain.link.machine.cpu.jammed);
    EXPECT_EQ(sender_bits_sent(chain.link.machine), chain.acks);
}

// --- the PC falling behind now and then, missing a release now and then

TEST(ChainPc, FallingBehindLosesNothing)
{
    const std::vector<tap_file> tape = chain_fixture("ludo-titl.tap");
    chain = chain_pc{};
    chain.stall_chance = 1.0 / 200000; // 20 ms away, now and then
    chain.missed_release_chance = 0.002;
    const chain_run r = capture(tape, deck_settings{}, "stalls");
    expect_same_tap(r, tape);
    EXPECT_GT(chain.stalls, 5u);
    EXPECT_GT(chain.missed_releases, 5u) << "the retry path was taken";
    EXPECT_EQ(pc_link_screen_line(chain.link, 0).substr(0, 16), "MORVANE: SENDING");
    EXPECT_EQ(pc_link_screen_line(chain.link, 1).substr(0, 17), "BITS SENT: " + hex6(static_cast<std::uint32_t>(chain.acks)))
        << "the count of bits the PC took";
}

// The screen's count moves while a backlog drains, not only once the ring is empty.
TEST(ChainPc, TheCountMovesDuringABacklog)
{
    chain = chain_pc{};
    pc_link_start(chain.link, chain_sender(), chain_fixture("ludo-titl.tap"), deck_settings{});
    pc_link_away(chain.link, 6000000); // 6 s of tape into the ring
    capture_length = 0;
    bit_count = 0;
    line_idle();
    std::vector<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        for (int bit = 0; bit < 600; ++bit) { // a few hundred bits, as the receiver takes them
            while (!(read_status() & status_clock)) {
            }
            read_status();
            line_ack();
            line_idle();
            while (read_status() & status_clock) {
            }
        }
        ASSERT_FALSE(sender_ring_empty(chain.link.machine));
        seen.push_back(pc_link_screen_line(chain.link, 1).substr(11, 6));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 10) << "the count on the screen stood still";
}

// --- the acknowledge: a pulse too short for CA1 gives a bit twice

TEST(ChainPc, AnAcknowledgeTooShortForTheViaSendsABitTwice)
{
    const std::vector<tap_file> tape = chain_fixture("rl-bin.tap");
    chain = chain_pc{};
    chain.link.access_ns = 1000;
    const chain_run clean = capture(tape, deck_settings{}, "pulse-1us");
    expect_same_tap(clean, tape);
    EXPECT_EQ(chain.link.acks_unseen, 0u) << "a pulse of a whole cycle is always seen";

    chain = chain_pc{};
    pc_link_start(chain.link, chain_sender(), tape, deck_settings{});
    chain.link.access_ns = 300; // a fast PC: its acknowledge lasts 300 ns
    capture_length = 0;
    bit_count = 0;
    line_idle();
    receive_bits();
    const std::uint64_t taken = static_cast<std::uint64_t>(capture_length) * 8 + static_cast<std::uint64_t>(bit_count);
    const std::uint32_t sent = sender_bits_sent(chain.link.machine);
    EXPECT_GT(chain.link.acks_unseen, 10u);
    EXPECT_EQ(taken, sent + chain.link.acks_unseen) << "each unseen acknowledge: the same bit once more";
}

// --- edge timing: the delay from a CB1 edge to the sender's reading of T1

cpu_bus plain_bus;
std::vector<std::uint64_t> timings; // cycles of the reads of T1's low byte
std::uint64_t motor_on_cycle;

std::uint8_t watched_read(void*, std::uint16_t a)
{
    if (a == 0x0304 && chain.link.machine.instruction_pc == sender::edge) // (a task reads T1 too)
        timings.push_back(chain.link.machine.instruction_cycle + 3); // LDA abs reads on its 4th cycle
    return plain_bus.read(plain_bus.machine, a);
}

void watched_write(void*, std::uint16_t a, std::uint8_t v)
{
    if (a == 0x0300 && (v & oric_motor_pb) && motor_on_cycle == 0)
        motor_on_cycle = chain.link.machine.instruction_cycle + 3;
    plain_bus.write(plain_bus.machine, a, v);
}

struct timing_case {
    const char* file;
    tape_format format;
    double speed_error;
    double jitter_us;
};

TEST(ChainTiming, EveryEdgeIsTimedWithin10us)
{
    const timing_case cases[] = {{"ludo-titl.tap", tape_format::fast, 0.0, 0},
                                 {"ludo-titl.tap", tape_format::fast, 0.20, 10},
                                 {"rl-bin.tap", tape_format::fast, -0.20, 10},
                                 {"rl-bas.tap", tape_format::slow, 0.0, 10}};
    double worst = 0, best = 1e9;
    std::size_t n = 0;
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.file);
        chain = chain_pc{};
        deck_settings settings;
        settings.format = c.format;
        settings.speed_error = c.speed_error;
        settings.jitter_us = c.jitter_us;
        pc_link_start(chain.link, chain_sender(), chain_fixture(c.file), settings);
        plain_bus = chain.link.machine.cpu.bus;
        chain.link.machine.cpu.bus = {nullptr, watched_read, watched_write};
        timings.clear();
        motor_on_cycle = 0;
        capture_length = 0;
        bit_count = 0;
        line_idle();
        receive_bits();
        // The deck's rising edges: it moves from the cycle after the motor's relay closes.
        const tape_deck& deck = chain.link.machine.deck;
        std::vector<double> edges;
        double t = static_cast<double>(motor_on_cycle + 1) * 1000;
        for (std::size_t k = 0; k + 1 < deck.half_ns.size(); ++k) {
            t += deck.half_ns[k];
            if (deck.first_level == (k % 2 == 1)) // the level after half k is high
                edges.push_back(t);
        }
        std::size_t e = 0, timed = 0;
        // The first waves are timed while the window after each edge is still learned
        // from the ROM's 512 us: on a fast deck it is then too long.
        for (std::size_t r = 1; r < timings.size(); ++r) {
            const double at = static_cast<double>(timings[r]) * 1000;
            while (e + 1 < edges.size() && edges[e + 1] <= at)
                ++e;
            const double delay = (at - edges[e]) / 1000;
            ++timed;
            if (r < 100)
                continue;
            worst = std::max(worst, delay);
            best = std::min(best, delay);
        }
        EXPECT_GE(timed + 5, edges.size()) << "every edge timed (but the first few, before the motor is up)";
        n += timed;
    }
    std::printf("edge to timing over %zu edges: %.0f to %.0f us, a spread of %.0f us\n", n, best, worst, worst - best);
    EXPECT_LE(worst - best, 10.0);
}

// --- the ring: what happens when it fills, and on a 16 KB Oric

TEST(ChainRing, OverflowSaysSo)
{
    chain = chain_pc{};
    pc_link_start(chain.link, chain_sender(), chain_fixture("edge.tap"), deck_settings{});
    pc_link_away(chain.link, 200000000); // the PC answers nothing for 200 s of tape
    EXPECT_EQ(pc_link_screen_line(chain.link, 2), "OVERFLOW: THE PC FELL BEHIND, WAVES LOST");
    EXPECT_FALSE(chain.link.machine.cpu.jammed);
}

TEST(ChainRing, A16KBOricKeepsItsCode)
{
    chain = chain_pc{};
    pc_link_start(chain.link, chain_sender(), chain_fixture("edge.tap"), deck_settings{}, 16);
    pc_link_away(chain.link, 100000000); // 100 s of tape, no PC: the ring fills
    const oric& m = chain.link.machine;
    EXPECT_EQ(pc_link_screen_line(chain.link, 1).substr(17, 11), "   RAM: 16K");
    EXPECT_EQ(pc_link_screen_line(chain.link, 2), "OVERFLOW: THE PC FELL BEHIND, WAVES LOST");
    EXPECT_FALSE(m.cpu.jammed);
    const tap_file& program = chain_sender();
    bool intact = true;
    for (std::size_t i = 0; i < program.data.size(); ++i)
        intact = intact && oric_peek(m, static_cast<std::uint16_t>(program.start() + i)) == program.data[i];
    EXPECT_TRUE(intact) << "the ring wrote over the sender";
}

TEST(ChainRing, A16KBOricSendsATape)
{
    const std::vector<tap_file> tape = chain_fixture("rl-bin.tap");
    chain = chain_pc{};
    expect_same_tap(capture(tape, deck_settings{}, "16k", 16), tape);
    EXPECT_EQ(pc_link_screen_line(chain.link, 1).substr(17, 11), "   RAM: 16K");
}

// --- the fast way of stepping the VIA and the deck gives what stepping every cycle gives

TEST(ChainStepping, SameAsEveryCycle)
{
    const std::vector<tap_file> tape = chain_fixture("rl-bas.tap");
    deck_settings settings;
    settings.jitter_us = 10;
    settings.wow = 0.02;
    settings.spin_up_ms = 300;
    settings.dropouts_per_minute = 120;
    settings.hiss_db = 20;
    struct outcome {
        std::vector<std::uint8_t> capture;
        std::uint64_t cycle, acks;
        std::vector<std::uint8_t> ram;
    } runs[2];
    for (int slow = 0; slow < 2; ++slow) {
        chain = chain_pc{};
        pc_link_start(chain.link, chain_sender(), tape, settings);
        chain.link.machine.step_every_cycle = slow == 1;
        capture_length = 0;
        bit_count = 0;
        line_idle();
        receive_bits();
        runs[slow] = {std::vector<std::uint8_t>(capture_buffer, capture_buffer + capture_length), chain.link.machine.cycle,
                      chain.acks, std::vector<std::uint8_t>(chain.link.machine.ram, chain.link.machine.ram + 0xC000)};
    }
    EXPECT_GT(runs[0].acks, 1000u);
    EXPECT_TRUE(runs[0].capture == runs[1].capture);
    EXPECT_EQ(runs[0].cycle, runs[1].cycle);
    EXPECT_EQ(runs[0].acks, runs[1].acks);
    EXPECT_TRUE(runs[0].ram == runs[1].ram);
}

// The Oric alone, the sender waiting for a PC that never answers, where loops that
// only poll the VIA are passed over at once.
TEST(ChainStepping, SameAsEveryCycleWithNoPc)
{
    deck_settings settings;
    settings.jitter_us = 10;
    pc_link fast, slow;
    pc_link_start(fast, chain_sender(), chain_fixture("ludo-titl.tap"), settings);
    pc_link_start(slow, chain_sender(), chain_fixture("ludo-titl.tap"), settings);
    slow.machine.step_every_cycle = true;
    for (std::uint64_t t = 100000; t <= 3000000; t += 100000) {
        oric_run_until(fast.machine, t);
        oric_run_until(slow.machine, t);
        ASSERT_EQ(fast.machine.cycle, slow.machine.cycle) << t;
        ASSERT_EQ(fast.machine.cpu.pc, slow.machine.cpu.pc) << t;
        ASSERT_EQ(fast.machine.cpu.a, slow.machine.cpu.a) << t;
        ASSERT_EQ(fast.machine.cpu.p, slow.machine.cpu.p) << t;
        ASSERT_EQ(fast.machine.via.ifr, slow.machine.via.ifr) << t;
        ASSERT_EQ(fast.machine.via.t1_counter, slow.machine.via.t1_counter) << t;
        ASSERT_TRUE(std::equal(fast.machine.ram, fast.machine.ram + 0xC000, slow.machine.ram)) << t;
    }
}

} // namespace
