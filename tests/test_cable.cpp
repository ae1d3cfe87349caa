#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/cable.h"
#include "sim/via6522.h"

namespace {

std::string text_of(const char* path)
{
    std::ifstream in(path);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

TEST(Cable, ReadmeShowsTheSameWires)
{
    const std::string readme = text_of(README_PATH);
    for (const cable_wire& w : cable_wires) {
        const std::string row = std::string("| ") + w.oric_pin + " | " + w.oric_signal + " | " + w.pc_pin + " | " +
                                w.pc_signal + " | " + w.carries + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << "README lacks: " << row;
    }
}

// The manual page's table names the same pins and signals (its own short words for
// what each carries).
TEST(Cable, ManualPageShowsTheSameWires)
{
    const std::string page = text_of(MAN_PAGE_PATH);
    for (const cable_wire& w : cable_wires) {
        if (std::string(w.oric_signal) == "ground")
            continue;
        const std::string oric = std::string("pin ") + w.oric_pin + ", " +
                                 std::string(w.oric_signal).substr(0, std::string(w.oric_signal).find(' '));
        const std::string pc = std::string("pin ") + w.pc_pin + ", " + w.pc_signal;
        EXPECT_NE(page.find(oric + "\t" + pc + "\t"), std::string::npos) << "the manual page lacks: " << oric << ", " << pc;
    }
}

TEST(Cable, EachSideSeesTheOther)
{
    via6522 via;
    via.ddrb = 0xF7;
    via.ddra = 0xFF;
    via.orb = 0x00; // STROBE low: not wired, seen nowhere
    via.ora = 0x02; // PA1 high: the clock released
    EXPECT_EQ(cable_status(via), 0x77);
    via.ora = 0x01; // PA1 low: the clock asserted, BUSY reads 1; D0 high: a 1 on nERROR
    EXPECT_EQ(cable_status(via), 0xFF);
    via.ora = 0x00;
    EXPECT_EQ(cable_status(via), 0xF7);
    via.pcr = 0x00; // ACK's falling edge
    cable_data(via, 0x00);
    EXPECT_TRUE(via.ifr & via_ca1);
    EXPECT_FALSE(via.ca1);
    cable_data(via, 0xFF);
    EXPECT_TRUE(via.ca1);
}

// Writing the clock and the data never touches the flags: a tape edge on CB1 stays.
TEST(Cable, TheLinkLeavesTheTapeEdgeFlagged)
{
    via6522 via;
    via.ddra = 0xFF;
    via.ifr = via_cb1;
    via_write(via, via_ora_nh, 0x01);
    via_write(via, via_ora_nh, 0x03);
    EXPECT_EQ(via.ifr, via_cb1);
    EXPECT_EQ(cable_status(via), 0x7F);
}

} // namespace
