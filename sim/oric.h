// The virtual Oric: the 6502, 48 KB of RAM, the VIA at 0300-030F, no ROM (reads
// there give 0xFF), the tape deck on CB1 and the motor relay on PB6.
#pragma once

#include <cstdint>

#include "tape/tap.h"
#include "sim/cpu6502.h"
#include "sim/tape_deck.h"
#include "sim/via6522.h"

struct oric {
    cpu6502 cpu;
    via6522 via;
    tape_deck deck;
    std::uint8_t ram[0xC000] = {};
    std::uint64_t cycle = 0; // 1 MHz: one cycle per microsecond
};

constexpr std::uint8_t oric_motor_pb = 0x40; // PB6
constexpr std::uint16_t oric_text_screen = 0xBB80;

void oric_power_on(oric& machine);
// As CLOAD with autorun would: the file's data at its start address, and a jump there.
void oric_load_and_start(oric& machine, const tap_file& program);
// Runs the machine until its cycle count reaches `until`.
void oric_run_until(oric& machine, std::uint64_t until);
