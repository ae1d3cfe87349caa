// An NMOS 6502: every documented opcode and addressing mode, decimal mode, IRQ, NMI
// and BRK, with the cycle count of each instruction (page crossings and taken
// branches included), so that timing loops run as they would at 1 MHz.
#pragma once

#include <cstdint>

struct cpu6502;

// The machine around the processor: every memory access goes through it, except
// that plain RAM may be given to be read and written directly: below ram_end, outside
// the I/O page, at (address & ram_mask).
struct cpu_bus {
    void* machine;
    std::uint8_t (*read)(void* machine, std::uint16_t address);
    void (*write)(void* machine, std::uint16_t address, std::uint8_t value);
    std::uint8_t* ram = nullptr;
    std::uint32_t ram_end = 0;
    std::uint16_t ram_mask = 0xFFFF;
    std::uint16_t io_page = 0xFFFF;
};

struct cpu6502 {
    cpu_bus bus;
    std::uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = 0x24;
    std::uint16_t pc = 0;
    std::uint64_t cycles = 0;
    bool irq_line = false;     // level: held by the devices
    bool nmi_pending = false;  // edge: set by cpu_nmi
    bool jammed = false;       // an undocumented opcode was met: the machine stops
    std::uint8_t jam_opcode = 0;
};

enum cpu_flag : std::uint8_t {
    flag_c = 0x01, flag_z = 0x02, flag_i = 0x04, flag_d = 0x08,
    flag_b = 0x10, flag_u = 0x20, flag_v = 0x40, flag_n = 0x80,
};

void cpu_reset(cpu6502& cpu); // the program counter from the reset vector
void cpu_nmi(cpu6502& cpu);
// Runs one instruction, or enters a pending interrupt; returns the cycles it took.
int cpu_step(cpu6502& cpu);
// The cycles the instruction at the program counter takes before its page crossings.
extern const std::uint8_t cpu_base_cycle_table[256];
inline int cpu_base_cycles(std::uint8_t opcode)
{
    return cpu_base_cycle_table[opcode];
}
