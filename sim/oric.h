// The virtual Oric: the 6502, 48 KB of RAM (or 16 KB, seen four times over), the VIA
// at 0300-030F, no ROM (reads there give 0xFF), the tape deck on CB1 and the motor
// relay on PB6.
#pragma once

#include <cstdint>

#include "tape/format/tap.h"
#include "sim/cpu6502.h"
#include "sim/tape_deck.h"
#include "sim/via6522.h"

struct oric {
    cpu6502 cpu;
    via6522 via;
    tape_deck deck;
    std::uint8_t ram[0xC000] = {};
    std::uint16_t ram_mask = 0xFFFF; // 0x3FFF on a 16 KB machine
    std::uint64_t cycle = 0;         // 1 MHz: one cycle per microsecond
    // The VIA and the deck are brought up to a cycle only when something looks at them
    // (an access, the IRQ line, the end of a run). Set this to step them every cycle
    // instead: the slow way, kept to prove that both give the same.
    bool step_every_cycle = false;
    std::uint64_t synced = 0;
    std::uint64_t instruction_cycle = 0; // where the running instruction started
    std::uint16_t instruction_pc = 0;
};

constexpr std::uint8_t oric_motor_pb = 0x40; // PB6
constexpr std::uint16_t oric_text_screen = 0xBB80;

// Power on with 48 or 16 KB.
void oric_power_on(oric& machine, int ram_kb = 48);
// As CLOAD with autorun would: the file's data at its start address, and a jump there.
void oric_load_and_start(oric& machine, const tap_file& program);
// Runs the machine until its cycle count reaches `until`.
void oric_run_until(oric& machine, std::uint64_t until);
// A byte of memory as the processor sees it.
std::uint8_t oric_peek(const oric& machine, std::uint16_t address);
