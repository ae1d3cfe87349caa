// One capture through the whole chain: whatever the virtual deck holds, played into the
// virtual Oric running the real sender, over the virtual cable to the real receiver,
// written by the real writer, read back by morvane-image.
#pragma once

#include <string>
#include <vector>

#include "oric_port.h"
#include "sender_watch.h"

struct chain_run {
    std::vector<std::uint8_t> tap; // what morvane-image tap gave back
    int status = -1;
    std::string report;
};

std::vector<tap_file> chain_fixture(const std::string& name);
const tap_file& chain_sender();

// The sender started, `chain` set up for its PC, and the tape in the deck: the capture.
chain_run capture_loaded(const std::string& name);
// The same for a .TAP the deck lays out with these settings.
chain_run capture(const std::vector<tap_file>& tape, const deck_settings& settings, const std::string& name,
                  int ram_kb = 48);

// A long run: the deck `speed_percent` off with 10 us of jitter, a PC of `access_us` a
// port access that stops for `stall_us` every `stall_every_us` of tape (0: never), the
// sender watched throughout.
struct watched_settings {
    double speed_percent;
    double access_us;
    std::uint64_t stall_us;
    int ram_kb;
    std::uint64_t stall_every_us = 2000000;
};
chain_run capture_watched(const std::vector<tap_file>& tape, const watched_settings& s, sender_watch& w,
                          const std::string& name);
