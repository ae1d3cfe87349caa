// The whole chain: a .TAP played by the virtual deck into the virtual Oric running
// the real sender, over the virtual cable to the real receiver, written by the real
// writer, read back by morvane-image.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "control/control.h"
#include "image/image.h"
#include "link/link.h"
#include "oric_port.h"
#include "test_helpers.h"

namespace {

std::vector<tap_file> tap_files(const std::string& path)
{
    std::vector<tap_file> files;
    std::string why;
    EXPECT_TRUE(load_tap(path, files, why)) << path << ": " << why;
    return files;
}

struct chain_run {
    std::vector<std::uint8_t> tap; // what morvane-image tap gave back
    int status = -1;
    std::string report;
};

// One capture through the chain, with `chain` already set up for its PC.
chain_run capture(const std::vector<tap_file>& tape, const deck_settings& settings, const std::string& name)
{
    pc_link_start(chain.link, tap_files(SENDER_TAP)[0], tape, settings);
    chain.last_ack_cycle = 0;
    capture_length = 0;
    bit_count = 0;
    port_error = nullptr;
    line_idle();
    receive_bits();
    pad_capture();
    const std::string image = "/tmp/morvane-chain-" + std::to_string(getpid()) + "-" + name;
    image_file = std::fopen(image.c_str(), "wb");
    write_image();
    std::fclose(image_file);
    image_file = nullptr;

    chain_run r;
    const std::string out = image + ".tap";
    std::FILE* p = popen((std::string(MORVANE_IMAGE_PROGRAM) + " tap " + image + " " + out).c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.report.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    r.tap = read_file(out);
    std::remove(image.c_str());
    std::remove(out.c_str());
    return r;
}

void expect_same_tap(const chain_run& r, const std::vector<tap_file>& tape)
{
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
    EXPECT_EQ(r.report.find("OVERFLOW"), std::string::npos);
}

struct fixture_case {
    const char* file;
    bool slow_too;
};

// Fast format for all; slow format (eight times as long) for the small ones.
const fixture_case fixtures[] = {{"rl-bas.tap", true},     {"rl-bin.tap", true},     {"ch376-cd.tap", true},
                                 {"ludo-titl.tap", false}, {"ludo-main.tap", false}, {"edge.tap", false},
                                 {"orickong-en.tap", false}};

TEST(Chain, EveryFixtureComesBackThroughTheSender)
{
    for (const fixture_case& f : fixtures) {
        const std::vector<tap_file> tape = tap_files(std::string(FIXTURES_DIR) + "/" + f.file);
        const bool short_data = std::string(f.file) == "ch376-cd.tap"; // one data byte fewer than announced
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            if (format == tape_format::slow && !f.slow_too)
                continue;
            SCOPED_TRACE(std::string(f.file) + (format == tape_format::fast ? ", fast" : ", slow"));
            chain = chain_pc{};
            deck_settings settings;
            settings.format = format;
            const chain_run r = capture(tape, settings, f.file);
            if (!short_data) {
                expect_same_tap(r, tape);
                continue;
            }
            EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.report.find("data ended early at file byte 276"), std::string::npos) << r.report;
            EXPECT_NE(r.report.find(", 1 damaged spots,"), std::string::npos) << r.report;
        }
    }
}

std::string hex6(std::uint32_t n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%06X", n);
    return text;
}

TEST(Chain, SpeedErrorAndJitter)
{
    for (const fixture_case& f : fixtures) {
        const std::vector<tap_file> tape = tap_files(std::string(FIXTURES_DIR) + "/" + f.file);
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            if (format == tape_format::slow && !f.slow_too)
                continue;
            for (const double speed_error : {0.05, -0.05}) {
                SCOPED_TRACE(std::string(f.file) + (format == tape_format::fast ? ", fast" : ", slow") + ", speed " +
                             std::to_string(speed_error));
                chain = chain_pc{};
                deck_settings settings;
                settings.format = format;
                settings.speed_error = speed_error;
                settings.jitter_us = 10;
                settings.seed = 7;
                const chain_run r = capture(tape, settings, f.file);
                if (std::string(f.file) == "ch376-cd.tap") {
                    EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
                    EXPECT_NE(r.report.find(", 1 damaged spots,"), std::string::npos) << r.report;
                } else {
                    expect_same_tap(r, tape);
                }
            }
        }
    }
}

TEST(Chain, ThePcFallingBehindLosesNothing)
{
    const std::vector<tap_file> tape = tap_files(std::string(FIXTURES_DIR) + "/ludo-titl.tap");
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

// Every time the sender restarts T2 it has just timed a wave: the time between two
// restarts against the deck's own wave is the error of its measurement.
cpu_bus plain_bus;
std::vector<std::uint64_t> restarts;

std::uint8_t watched_read(void*, std::uint16_t a)
{
    return plain_bus.read(plain_bus.machine, a);
}

void watched_write(void*, std::uint16_t a, std::uint8_t v)
{
    if (a == 0x0309)
        restarts.push_back(chain.link.machine.cycle);
    plain_bus.write(plain_bus.machine, a, v);
}

struct timing_case {
    const char* file;
    tape_format format;
    double speed_error;
};

TEST(Chain, WaveTimingErrorIsWellInsideTheMargin)
{
    const timing_case cases[] = {{"rl-bin.tap", tape_format::fast, 0.0},
                                 {"ludo-titl.tap", tape_format::fast, 0.05},
                                 {"rl-bas.tap", tape_format::slow, -0.05}};
    double worst = 0, sum = 0;
    std::size_t n = 0;
    for (const timing_case& c : cases) {
        chain = chain_pc{};
        deck_settings settings;
        settings.format = c.format;
        settings.speed_error = c.speed_error;
        pc_link_start(chain.link, tap_files(SENDER_TAP)[0], tap_files(std::string(FIXTURES_DIR) + "/" + c.file),
                      settings);
        plain_bus = chain.link.machine.cpu.bus;
        chain.link.machine.cpu.bus = {nullptr, watched_read, watched_write};
        restarts.clear();
        capture_length = 0;
        bit_count = 0;
        line_idle();
        receive_bits();
        const tape_deck& deck = chain.link.machine.deck;
        // Which wave the first restart follows depends on where the deck's level
        // starts: take the alignment that fits.
        double case_worst = 1e9, case_sum = 0;
        std::size_t case_n = 0;
        for (std::size_t shift = 0; shift < 4; ++shift) {
            double shift_worst = 0, shift_sum = 0;
            std::size_t count = 0;
            for (std::size_t j = 2; j < restarts.size() && j + shift < deck.half_ns.size() / 2; ++j) {
                const double measured = static_cast<double>(restarts[j] - restarts[j - 1]);
                const std::size_t w = j - 1 + shift;
                const double wave = (deck.half_ns[2 * w] + deck.half_ns[2 * w + 1]) / 1000.0;
                shift_worst = std::max(shift_worst, std::abs(measured - wave));
                shift_sum += std::abs(measured - wave);
                ++count;
            }
            if (shift_worst < case_worst) {
                case_worst = shift_worst;
                case_sum = shift_sum;
                case_n = count;
            }
        }
        EXPECT_GT(case_n, 3000u) << c.file;
        worst = std::max(worst, case_worst);
        sum += case_sum;
        n += case_n;
    }
    std::printf("wave timing error over %zu waves: mean %.1f us, worst %.1f us (the margin: 416 and 624 against 512)\n",
                n, sum / static_cast<double>(n), worst);
    EXPECT_LT(worst, 40.0); // under half the margin of 96 us either side
}

TEST(Chain, ARingThatOverflowsSaysSo)
{
    const std::vector<tap_file> tape = tap_files(std::string(FIXTURES_DIR) + "/edge.tap");
    chain = chain_pc{};
    pc_link_start(chain.link, tap_files(SENDER_TAP)[0], tape, deck_settings{});
    pc_link_away(chain.link, 200000000); // the PC answers nothing for 200 s of tape
    EXPECT_EQ(pc_link_screen_line(chain.link, 2), "OVERFLOW: THE PC FELL BEHIND, WAVES LOST");
    EXPECT_FALSE(chain.link.machine.cpu.jammed);
}

} // namespace
