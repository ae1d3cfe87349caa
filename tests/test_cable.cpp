#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/cable.h"
#include "sim/via6522.h"

namespace {

TEST(Cable, ReadmeShowsTheSameWires)
{
    std::ifstream in(README_PATH);
    const std::string readme{std::istreambuf_iterator<char>(in), {}};
    for (const cable_wire& w : cable_wires) {
        const std::string row = std::string("| ") + w.oric_pin + " | " + w.oric_signal + " | " + w.pc_pin + " | " +
                                w.pc_signal + " | " + w.carries + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << "README lacks: " << row;
    }
}

TEST(Cable, EachSideSeesTheOther)
{
    via6522 via;
    via.ddrb = 0xF7;
    via.ddra = 0xFF;
    via.orb = 0x10; // STROBE high: released
    via.ora = 0x00;
    EXPECT_EQ(cable_status(via), 0x77);
    via.orb = 0x00; // STROBE low: the clock asserted, BUSY reads 1
    via.ora = 0x01; // D0 high: a 1 on nERROR
    EXPECT_EQ(cable_status(via), 0xFF);
    via.pcr = 0x00; // ACK's falling edge
    cable_data(via, 0x00);
    EXPECT_TRUE(via.ifr & via_ca1);
    EXPECT_FALSE(via.ca1);
    cable_data(via, 0xFF);
    EXPECT_TRUE(via.ca1);
}

} // namespace
