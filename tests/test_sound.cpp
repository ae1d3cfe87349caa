// Tapes as sound, each through the whole chain: a recording made by the test's own
// generator (sound_faults.h) played through the Oric's tape input into the real sender,
// to the real receiver, decoded by morvane-image. Every case gives the .TAP back byte
// for byte with no damaged spot, but the dropout, whose file is reported damaged where
// it fell.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "chain_run.h"
#include "sender_watch.h"
#include "sim/deck_sound.h"
#include "sound_faults.h"

namespace {

enum class sound_fault { none, hiss, glitches_in_lead_in, glitches_between_files, low_tone, hum, clicks, quiet, dropout };

struct sound_case {
    const char* name;
    tape_format format;
    double rate;
    sound_fault fault;
    double amount = 0; // the fault's figure: dB, per minute...
    sound_speed speed = {};
};

void PrintTo(const sound_case& c, std::ostream* os)
{
    *os << c.name;
}

// Two files, so that a fault can fall between them, or in one and not the other.
std::vector<tap_file> two_files()
{
    std::vector<tap_file> tape = chain_fixture("ludo-titl.tap");
    const std::vector<tap_file> second = chain_fixture("rl-bin.tap");
    tape.insert(tape.end(), second.begin(), second.end());
    return tape;
}

class Sound : public testing::TestWithParam<sound_case> {};

TEST_P(Sound, GivesTheTapBack)
{
    const sound_case& c = GetParam();
    const bool between = c.fault == sound_fault::glitches_between_files || c.fault == sound_fault::low_tone ||
                         c.fault == sound_fault::dropout;
    const std::vector<tap_file> tape = between ? two_files() : chain_fixture(c.format == tape_format::fast ? "ludo-titl.tap" : "rl-bas.tap");
    sound_tape t = play_tape(tape, c.format, c.rate, c.speed);
    std::mt19937_64 rng(11);
    const file_marks& second = t.waves.marks.back();
    double dropout_at = 0;
    switch (c.fault) {
    case sound_fault::none:
        break;
    case sound_fault::hiss:
        add_hiss(t, c.amount, rng);
        break;
    case sound_fault::glitches_in_lead_in: // 80 pulses of 60 + 60 us
        insert_glitches(t, t.wave_start[60], 80, 60e-6, 60e-6, rng);
        break;
    case sound_fault::glitches_between_files: // halves of 10 to 200 us
        insert_glitches(t, t.wave_start[second.leader], 300, 10e-6, 200e-6, rng);
        break;
    case sound_fault::low_tone: // the end of a music track, then the second file's leader
        insert_tone(t, t.wave_start[second.leader], 0.5, 500, 1500);
        break;
    case sound_fault::hum:
        add_hum(t, -20);
        break;
    case sound_fault::clicks:
        add_clicks(t, c.amount, rng);
        break;
    case sound_fault::quiet:
        change_level(t, -20);
        break;
    case sound_fault::dropout: // 20 ms, 40 dB down, from the first file's data byte 1000
        dropout_at = t.wave_start[t.waves.wave_of(t.waves.marks[0].data, 1000, 0)];
        add_dropout(t, dropout_at, 0.020, 40);
        break;
    }

    chain = chain_pc{};
    pc_link_start(chain.link, chain_sender(), {}, deck_settings{});
    deck_sound sound;
    deck_sound_begin(sound, chain.link.machine.deck, t.rate, deck_settings{});
    deck_sound_play(sound, t.samples.data(), t.samples.size());
    deck_sound_end(sound);
    const chain_run r = capture_loaded(c.name);
    EXPECT_FALSE(sender_overflowed(chain.link.machine)) << "the ring overflowed";

    if (c.fault != sound_fault::dropout) {
        EXPECT_TRUE(r.tap == tap_bytes(tape)) << r.report;
        EXPECT_NE(r.report.find(" 0 damaged spots"), std::string::npos) << r.report;
        // Noise between two files may read as a few bytes of neither, which the report
        // lists (and so ends with 1); the files themselves are whole.
        if (c.fault != sound_fault::glitches_between_files || r.report.find("outside any file") == std::string::npos) {
            EXPECT_EQ(r.status, 0) << r.report;
        }
        return;
    }
    // The first file damaged where the dropout fell (its data byte 1000 is file byte 1000
    // plus the sync bytes, 0x24, header, name and its 0x00), the second one whole.
    EXPECT_EQ(r.status, 1) << r.report;
    const std::vector<std::uint8_t> whole = tap_bytes({tape[1]});
    ASSERT_GE(r.tap.size(), whole.size()) << r.report;
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), r.tap.end() - static_cast<std::ptrdiff_t>(whole.size()))) << r.report;
    const std::size_t first_data = 4 + 9 + tape[0].name.size() + 1;
    const std::string spot = "at file byte ";
    std::size_t near = 0, spots = 0;
    for (std::size_t p = r.report.find(spot); p != std::string::npos; p = r.report.find(spot, p + 1)) {
        ++spots;
        const long at = std::strtol(r.report.c_str() + p + spot.size(), nullptr, 10) - static_cast<long>(first_data);
        near += at >= 990 && at <= 1010 + 20 * 2400 / 13 / 1000; // 20 ms of fast tape is 3.7 bytes
    }
    EXPECT_GE(near, 1u) << r.report;
    EXPECT_EQ(near, spots) << "damage only where the dropout fell\n" << r.report;
    EXPECT_NE(r.report.find("\"" + tape[0].name + "\""), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Tapes, Sound,
    testing::Values(sound_case{"clean_22k", tape_format::fast, 22050, sound_fault::none},
                    sound_case{"clean_44k", tape_format::fast, 44100, sound_fault::none},
                    sound_case{"clean_48k", tape_format::fast, 48000, sound_fault::none},
                    sound_case{"clean_96k", tape_format::fast, 96000, sound_fault::none},
                    sound_case{"slow_44k", tape_format::slow, 44100, sound_fault::none},
                    sound_case{"hiss_20dB", tape_format::fast, 44100, sound_fault::hiss, 20},
                    sound_case{"hiss_12dB", tape_format::fast, 44100, sound_fault::hiss, 12},
                    sound_case{"slow_hiss_12dB", tape_format::slow, 44100, sound_fault::hiss, 12},
                    sound_case{"glitches_in_the_lead_in", tape_format::fast, 44100, sound_fault::glitches_in_lead_in},
                    sound_case{"random_glitches_between_files", tape_format::fast, 44100, sound_fault::glitches_between_files},
                    sound_case{"low_tone_before_a_leader", tape_format::fast, 44100, sound_fault::low_tone},
                    sound_case{"hum", tape_format::fast, 44100, sound_fault::hum},
                    sound_case{"clicks", tape_format::fast, 44100, sound_fault::clicks, 30},
                    sound_case{"quiet_tape", tape_format::fast, 44100, sound_fault::quiet},
                    sound_case{"dropout_in_a_files_data", tape_format::fast, 44100, sound_fault::dropout},
                    sound_case{"deck_10pc_fast_wow_2pc", tape_format::fast, 44100, sound_fault::none, 0, {0.10, 0.02}},
                    sound_case{"deck_10pc_slow_wow_2pc", tape_format::fast, 44100, sound_fault::none, 0, {-0.10, 0.02}},
                    sound_case{"slow_deck_10pc_fast_wow_2pc", tape_format::slow, 44100, sound_fault::none, 0, {0.10, 0.02}},
                    sound_case{"slow_deck_10pc_slow_wow_2pc", tape_format::slow, 44100, sound_fault::none, 0, {-0.10, 0.02}}),
    [](const testing::TestParamInfo<sound_case>& i) { return std::string(i.param.name); });

} // namespace
