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
                const int measured = results[i] >= 0xFE ? 1 : 0;
                wrong += measured != machine.deck.wave_bits[static_cast<std::size_t>(i)];
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
