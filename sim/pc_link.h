// The PC and the virtual Oric side by side: every access the PC makes to its port
// lets the Oric run for the time such an access takes (about 1 us), so the real
// receiver and the sender on the Oric meet with believable timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/oric.h"

struct pc_link {
    oric machine;
    std::uint64_t cycles_per_access = 1;
};

// Powers the Oric on, starts the sender on it (as CLOAD's autorun would) and puts
// the tape in the deck.
void pc_link_start(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape,
                   const deck_settings& settings);
std::uint8_t pc_link_read_status(pc_link& link);
void pc_link_write_data(pc_link& link, std::uint8_t value);
// The PC busy elsewhere for this long: the Oric runs on.
void pc_link_away(pc_link& link, std::uint64_t microseconds);
// A line of the Oric's text screen.
std::string pc_link_screen_line(const pc_link& link, int row);
