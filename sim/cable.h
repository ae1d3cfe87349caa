// The cable between the Oric's 20-pin printer connector and the PC's DB-25 parallel
// port: which pin goes where, and what each side sees through it. The README's
// cable table shows these same rows.
#pragma once

#include <cstdint>

struct via6522;

struct cable_wire {
    const char* oric_pin;
    const char* oric_signal;
    const char* pc_pin;
    const char* pc_signal;
    const char* carries;
};

constexpr cable_wire cable_wires[] = {
    {"1", "STROBE (PB4)", "11", "BUSY", "clock, asserted low; status bit 7, reads 1 while the pin is low"},
    {"3", "D0 (PA0)", "15", "nERROR", "data; status bit 3, not inverted"},
    {"19", "ACK (CA1)", "2", "D0", "acknowledge; the PC drives D0-D7 (pins 2-9) alike"},
    {"2-20, even", "ground", "18-25", "ground", "ground"},
};

constexpr std::uint8_t oric_strobe_pb = 0x10; // PB4
constexpr std::uint8_t oric_data_pa = 0x01;   // PA0

// The PC's status register as the Oric's lines make it. Its other inputs are not
// wired and float high.
std::uint8_t cable_status(const via6522& oric_via);
// The PC's data register onto the Oric's ACK.
void cable_data(via6522& oric_via, std::uint8_t pc_data);
