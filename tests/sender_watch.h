// The sender watched while it runs on the virtual Oric, from outside: how late each
// edge is timed (from the level's change on CB1 to the read of T1), how far the ring
// falls behind, and how many bits the PC takes for each wave while anything waits.
// Its state is read at the addresses of the sender's own labels (sender_labels.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/pc_link.h"

struct sender_watch {
    // Edge timing, over every edge the sender times.
    std::uint64_t edges_timed = 0;
    std::uint64_t edges_late = 0;    // timed more than 14 us after they came
    std::uint64_t edges_missed = 0;  // a whole wave passed between two timings
    double earliest_us = 1e9, latest_us = 0;
    double latest_at_s = 0;          // the tape's time of the latest one
    std::string latest_after;        // the sender's code that last touched the VIA before it
    // The first edge after a silence (no change for longer than T1's span) only starts a
    // timing, and the link may be busy in its quiet windows: counted apart.
    std::uint64_t edges_after_silence = 0;
    double latest_after_silence_us = 0;
    std::uint64_t edge_switches = 0; // times the sender changed the edge it times
    // The ring, in waves (bits) waiting.
    std::uint64_t largest_backlog = 0;
    std::uint64_t busy_waves = 0;    // waves that came while the ring held some, the PC there
    std::uint64_t busy_bits = 0;     // bits the PC took meanwhile
    std::uint64_t ring_waves = 0;    // what the ring holds
    // The same for the waves after which 16 or more waited: the reader has whole bytes,
    // and the count is of what the link can carry, not of what the tape brings.
    std::uint64_t deep_waves = 0;
    std::uint64_t deep_bits = 0;

    // Kept while it watches.
    const bool* pc_away = nullptr;
    std::uint64_t motor_on_cycle = 0;
    std::size_t half = 0;            // the deck's next change of level
    std::uint64_t next_change_ns = 0, last_change_ns = 0, change_before_ns = 0;
    std::uint64_t backlog = 0, prev_read_ns = 0;
    std::uint32_t sent = 0;
    struct access {
        std::uint64_t cycle;
        std::uint16_t pc;
    } recent[16] = {};
    unsigned recent_next = 0;
};

// Watches the sender started on this link (by pc_link_start, before the motor turns)
// until sender_unwatch; one link at a time. While `pc_away` is true the PC is away by
// choice, and the waves that come meanwhile count for no bits per wave.
void sender_watch_start(sender_watch& watch, pc_link& link, const bool* pc_away = nullptr);
void sender_unwatch(pc_link& link);

inline double bits_per_busy_wave(const sender_watch& w)
{
    return w.busy_waves ? static_cast<double>(w.busy_bits) / static_cast<double>(w.busy_waves) : 0;
}

inline double bits_per_deep_wave(const sender_watch& w)
{
    return w.deep_waves ? static_cast<double>(w.deep_bits) / static_cast<double>(w.deep_waves) : 0;
}

// The sender's label at or before this address, and how far past it: "retry+12".
std::string sender_code_at(std::uint16_t address);
// Whether the sender's ring has overflowed, and the waves it lost to a full ring.
bool sender_overflowed(const oric& machine);
std::uint32_t sender_waves_lost(const oric& machine);
// Bits in the sender's ring: written and not yet taken by the PC.
std::uint64_t sender_backlog(const oric& machine);
// Bits the sender has counted as taken by the PC (its 24-bit count).
std::uint32_t sender_bits_sent(const oric& machine);

// Mismatches of got[g...] against want[w...], over n bits at most.
std::size_t mismatches(const std::vector<std::uint8_t>& got, std::size_t g, const std::vector<std::uint8_t>& want,
                       std::size_t w, std::size_t n);
