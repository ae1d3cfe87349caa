// The sender on long tapes: orickong-en.tap three times over (16 minutes of tape at
// its own speed) with 10 us of jitter, at a deck's speeds, to a PC of 1 or 3 us a port
// access, with and without a stall of 400 ms every 2 s of tape, on a 48 and a 16 KB
// Oric. Each case: every edge timed within 14 us of its coming, over the whole tape
// from the first edge; the bits per wave while two bytes or more wait (what the link
// carries); the largest backlog; and the tape given back exact, the ring never
// overflowed, and each stall drained before the next. Each case is a test of its own,
// so that they run side by side.
#include <gtest/gtest.h>

#include <cstdio>

#include "chain_run.h"

namespace {

struct long_case {
    double speed; // percent
    double access_us;
    bool stalls;
    int ram_kb;
    double least_bits_per_wave;   // while 16 waves or more wait (a floor a little below the measure)
    std::uint64_t most_backlog;   // waves (a ceiling a little above the measure)
};

std::string case_name(const long_case& c)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%02.0fpc_%.0fus%s_%dk", c.speed < 0 ? "minus" : "plus", c.speed < 0 ? -c.speed : c.speed,
                  c.access_us, c.stalls ? "_stalls" : "", c.ram_kb);
    return name;
}

void PrintTo(const long_case& c, std::ostream* os)
{
    *os << case_name(c);
}

class LongTape : public testing::TestWithParam<long_case> {};

TEST_P(LongTape, EveryEdgeOnTimeAndTheTapeAccountedFor)
{
    const long_case& c = GetParam();
    const std::vector<tap_file> one = chain_fixture("orickong-en.tap");
    std::vector<tap_file> tape;
    for (int i = 0; i < 3; ++i)
        tape.insert(tape.end(), one.begin(), one.end());
    sender_watch w;
    const chain_run r = capture_watched(tape, {c.speed, c.access_us, c.stalls ? 400000u : 0u, c.ram_kb}, w, case_name(c));
    const oric& m = chain.link.machine;
    std::printf("%s: %.1f min of tape, %.2f bits per wave (%.2f with two bytes waiting), largest backlog %llu waves, edges %.0f-%.0f us, "
                "%u waves lost, %zu of %llu stalls drained\n",
                case_name(c).c_str(), deck_tape_seconds(m.deck) / 60, bits_per_busy_wave(w), bits_per_deep_wave(w),
                static_cast<unsigned long long>(w.largest_backlog), w.earliest_us, w.latest_us, sender_waves_lost(m),
                chain.drain_us.size(), static_cast<unsigned long long>(chain.stalls));

    EXPECT_GE(deck_tape_seconds(m.deck) * (1 + c.speed / 100), 15 * 60) << "at least 15 minutes of tape, at its own speed";
    EXPECT_LE(w.latest_us, 14.0) << "at " << w.latest_at_s << " s of tape, after " << w.latest_after;
    EXPECT_EQ(w.edges_missed, 0u);
    EXPECT_GE(w.edges_timed + 5, m.deck.half_ns.size() / 2) << "every edge timed";
    EXPECT_GE(bits_per_deep_wave(w), c.least_bits_per_wave);
    EXPECT_LE(w.largest_backlog, c.most_backlog);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
    EXPECT_FALSE(sender_overflowed(m));
    EXPECT_EQ(sender_waves_lost(m), 0u);
    EXPECT_EQ(sender_bits_sent(m), chain.acks) << "every bit taken by the PC once";
    EXPECT_EQ(chain.drain_us.size(), chain.stalls) << "the ring empty before each next stall";
}

// Floors and ceilings a little beyond what was measured (README, "The sender on the
// Oric"). Without stalls the ring never holds two bytes for long: no floor there. A
// stall of 400 ms leaves about 400 ms of waves to drain.
const long_case long_cases[] = {
    {-25, 1, false, 48, 0, 64},      {-25, 3, true, 48, 5.0, 800},   {0, 3, false, 48, 0, 64},
    {0, 1, true, 48, 2.7, 1000},     {0, 3, true, 48, 2.7, 1000},    {10, 3, false, 48, 0, 64},
    {18, 1, false, 48, 0, 64},       {18, 3, false, 48, 0, 64},      {18, 1, true, 48, 1.9, 1200},
    {18, 3, true, 48, 1.9, 1200},    {25, 1, false, 48, 0, 64},      {25, 3, true, 48, 1.5, 1300},
    {-25, 3, true, 16, 5.0, 800},    {0, 3, true, 16, 2.7, 1000},    {10, 3, false, 16, 0, 64},
    {18, 3, true, 16, 1.9, 1200},    {25, 3, true, 16, 1.5, 1300},
};

INSTANTIATE_TEST_SUITE_P(Orickong3x, LongTape, testing::ValuesIn(long_cases),
                         [](const testing::TestParamInfo<long_case>& i) { return case_name(i.param); });

} // namespace
