// The simulated printer port and keyboard that the core's tests link in place of the
// real ones. It either plays an exact script or drives a sender_model, and it keeps a
// trace of every access.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sender_model.h"

struct port_access {
    char kind;                   // 'W' write, 'R' status read, 'K' key poll
    int value;                   // byte written or read, key state 0/1
    std::uint32_t capture_length; // the capture's length at that moment
};

constexpr int port_fails = -1; // a script entry: the port stops answering from here on

struct port_script {
    std::vector<int> status;   // the status byte of each read, in order
    long key_from_read = -1;   // a key is waiting once this many reads are done; -1 never
};

#include <functional>

void sim_play(const port_script& script);
void sim_drive(sender_model& sender);
const std::vector<port_access>& sim_trace();
std::string sim_trace_text();
long sim_status_reads();
// Runs once, just before the first status read (to look at the world at that moment).
void sim_before_first_read(std::function<void()> hook); // "W FF, R 80, ..." for readable failures

// Program-wide state back to its start values, for the next run in this process.
void reset_program_state();
