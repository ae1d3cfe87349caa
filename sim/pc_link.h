// The PC and the virtual Oric side by side: every access the PC makes to its port
// takes a given time (about 1 us), during which the Oric runs on, so that the real
// receiver and the sender on the Oric meet with believable timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/oric.h"

struct pc_link {
    oric machine;
    std::uint64_t access_ns = 1000; // one port access; also the width of the acknowledge pulse
    std::uint64_t pc_ns = 0;        // the PC's own clock
    // The PC's data line on ACK, waiting for the VIA's next sample of CA1.
    bool ack_pending = false;
    bool ack_level = true;
    std::uint64_t ack_sample_cycle = 0;
    std::uint64_t acks_unseen = 0; // acknowledge pulses that fell between two samples
};

// Powers the Oric on (48 or 16 KB), starts the sender on it (as CLOAD's autorun would)
// and puts the tape in the deck.
void pc_link_start(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape,
                   const deck_settings& settings, int ram_kb = 48);
std::uint8_t pc_link_read_status(pc_link& link);
void pc_link_write_data(pc_link& link, std::uint8_t value);
// The PC busy elsewhere for this long: the Oric runs on.
void pc_link_away(pc_link& link, std::uint64_t microseconds);
// A line of the Oric's text screen.
std::string pc_link_screen_line(const pc_link& link, int row);
