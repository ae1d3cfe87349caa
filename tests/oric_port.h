// The port and keyboard the chain tests link: the real receiver on one side of the
// virtual cable, the virtual Oric running the real sender on the other.
#pragma once

#include <random>
#include <vector>

#include "sim/pc_link.h"

struct chain_pc {
    pc_link link;
    std::mt19937 rng{1};
    double stall_chance = 0;          // per status read: the PC away for 20 ms
    double missed_release_chance = 0; // per acknowledge: the PC away past the release
    std::uint64_t stall_every_us = 0; // of tape: the PC stops reading for stall_us
    std::uint64_t stall_us = 0;
    std::uint64_t stalls = 0;
    bool away = false;                // in one of those stalls, by choice
    std::uint64_t missed_releases = 0;
    std::uint64_t last_ack_cycle = 0;
    std::uint64_t acks = 0;
    bool acknowledging = false;
    std::uint64_t key_after_idle_us = 50000; // the key, once the tape is over and all is sent
    // After each long stall: how long (tape time, us) until the sender's ring was empty.
    std::vector<double> drain_us;
    double next_stall_s = 0;
    double stall_ended_s = -1;
};

extern chain_pc chain;

// The sender's ring has nothing waiting: its writer is where its reader is.
bool sender_ring_empty(const oric& machine);
