// The sender as assembled, read outside ca65: its wave constants hold the durations
// they are named for, and the immediates built from them hold those values. (ca65
// takes the rest of a line as a define's argument, so an expression around WAVE()
// once assembled to something else, and an .assert about it would be swallowed too.)
#include <gtest/gtest.h>

#include "chain_run.h"
#include "sender_labels.h"

namespace {

// A duration in the sender's 8 us units: its timing adds 7 to the microseconds over 8.
constexpr int units(int us)
{
    return us / 8 + 7;
}

TEST(SenderBuild, WaveConstantsHoldTheirDurations)
{
    struct constant {
        const char* name;
        int value, us;
    };
    const constant table[] = {{"W0", sender::W0, 0},          {"W416", sender::W416, 416}, {"W512", sender::W512, 512},
                              {"W624", sender::W624, 624},    {"S_MIN", sender::S_MIN, 296}, {"S_MAX", sender::S_MAX, 560},
                              {"L_MIN", sender::L_MIN, 472},  {"L_MAX", sender::L_MAX, 1152},
                              {"W_FAST", sender::W_FAST, 304}};
    for (const constant& c : table)
        EXPECT_EQ(c.value, units(c.us)) << c.name;
    EXPECT_EQ(sender::ROM_NEAR, (units(624) - units(416)) / 16);
    EXPECT_EQ(sender::ROM_NEAR_LO, units(512) - sender::ROM_NEAR);
    EXPECT_EQ(sender::ROM_NEAR_HI, units(512) + sender::ROM_NEAR);
    EXPECT_GT(sender::S_MIN, sender::MARGIN) << "a short wave in its band always leaves a window";
}

// The immediates in the code, at their labels: the opcode, then the operand.
TEST(SenderBuild, ImmediatesHoldTheConstants)
{
    const tap_file& program = chain_sender();
    auto byte_at = [&](std::uint16_t address) {
        const std::size_t i = static_cast<std::size_t>(address - program.start());
        return i < program.data.size() ? static_cast<int>(program.data[i]) : -1;
    };
    constexpr int lda_immediate = 0xA9, sbc_immediate = 0xE9;
    struct immediate {
        const char* where;
        std::uint16_t at;
        int opcode, value;
    };
    const immediate table[] = {{"rom_waves: the short wave", sender::rom_waves, lda_immediate, units(416)},
                               {"rom_waves: the long wave", sender::rom_waves + 4, lda_immediate, units(624)},
                               {"rom_waves: the threshold", sender::rom_waves + 8, lda_immediate, units(512)},
                               {"rom_waves: near, below", sender::rom_waves + 12, lda_immediate,
                                units(512) - (units(624) - units(416)) / 16},
                               {"rom_waves: near, above", sender::rom_waves + 16, lda_immediate,
                                units(512) + (units(624) - units(416)) / 16},
                               {"tune: the offset", sender::tune + 3, sbc_immediate, units(0)}};
    for (const immediate& i : table) {
        EXPECT_EQ(byte_at(i.at), i.opcode) << i.where;
        EXPECT_EQ(byte_at(static_cast<std::uint16_t>(i.at + 1)), i.value) << i.where;
    }
}

} // namespace
