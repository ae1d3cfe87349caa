// One capture through the whole chain: whatever the virtual deck holds, played into the
// virtual Oric running the real sender, over the virtual cable to the real receiver,
// written by the real writer, read back by morvane-image.
#pragma once

#include <string>
#include <vector>

#include "oric_port.h"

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
