// The printer-port link: the platform's three operations and the receiver on top of them.
#pragma once

#include <cstdint>

// Platform operations, chosen at link time. Any set-up happens inside them on first use.
void write_data(std::uint8_t value); // data register (0x378)
std::uint8_t read_status();          // status register (0x379) as the PC reads it
bool key_waiting();                  // a keystroke is waiting; it is not taken

// Set by the platform when the port stops answering: the reason. read_status then
// returns 0x00, and the receiver ends the capture without recording anything more.
extern const char* port_error;

constexpr std::uint8_t status_clock = 0x80; // BUSY, asserted while the pin is low
constexpr int status_data_shift = 3;        // nERROR

void line_idle();
void line_ack();
void receive_bits();
void pad_capture();
