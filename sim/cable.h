// The cable between the Oric's 20-pin printer connector and the PC's DB-25 parallel
// port: which pin goes where, and what each side sees through it. The README's and
// the manual page's cable tables show these same rows.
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

// The clock is on a port A line, written through ORA without handshake: no write of
// it touches the VIA's flags, so a tape edge flagged on CB1 is never cleared by the
// link. STROBE (PB4) is not wired.
constexpr cable_wire cable_wires[] = {
    {"5", "D1 (PA1)", "11", "BUSY", "clock, asserted low; status bit 7, reads 1 while the pin is low"},
    {"3", "D0 (PA0)", "15", "nERROR", "data; status bit 3, not inverted"},
    {"19", "ACK (CA1)", "2", "D0", "acknowledge; the PC drives D0-D7 (pins 2-9) alike"},
    {"2-20, even", "ground", "18-25", "ground", "ground"},
};

constexpr std::uint8_t oric_clock_pa = 0x02; // PA1
constexpr std::uint8_t oric_data_pa = 0x01;  // PA0

// The PC's status register as the Oric's lines make it. Its other inputs are not
// wired and float high.
std::uint8_t cable_status(const via6522& oric_via);
// The level the PC's data register puts on the Oric's ACK.
inline bool cable_ack_level(std::uint8_t pc_data)
{
    return pc_data & 0x01;
}
// The PC's data register onto the Oric's ACK, at once.
void cable_data(via6522& oric_via, std::uint8_t pc_data);
