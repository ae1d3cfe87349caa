// morvane-demo: the capture program cabled to a virtual Oric. demo_main.cpp reads the
// options and sets the Oric up; demo_port.cpp is the port the capture program uses.
#pragma once

#include <cstdint>

#include "sim/pc_link.h"

extern pc_link demo;
extern std::uint64_t demo_stall_us;   // the PC stops reading this long every 2 s of tape
extern bool demo_stops_at_the_end;    // no one at a keyboard: the tape's end is the key
extern bool demo_status_line;         // standard error is a terminal: the status line shows the progress
extern double demo_waves_lost_at;     // tape seconds at which the sender's ring overflowed, -1: never

// Waves the sender lost to its full ring, as it counts them.
unsigned long demo_waves_lost();

// The demo's own status when the capture itself went well but the Oric lost waves.
constexpr int exit_waves_lost = 4;
