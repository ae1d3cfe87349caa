#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "sim/cpu6502.h"

namespace {

struct flat_memory {
    std::uint8_t bytes[65536] = {};
};

std::uint8_t flat_read(void* m, std::uint16_t a)
{
    return static_cast<flat_memory*>(m)->bytes[a];
}

void flat_write(void* m, std::uint16_t a, std::uint8_t v)
{
    static_cast<flat_memory*>(m)->bytes[a] = v;
}

// The public functional test of every documented NMOS opcode and mode, decimal mode
// included: each failed check ends in a jump to itself; success is the one at 0x3469.
TEST(Cpu6502, PassesTheFunctionalTest)
{
    static flat_memory memory;
    std::FILE* f = std::fopen(CPU_TEST_IMAGE, "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(memory.bytes, 1, sizeof memory.bytes, f), sizeof memory.bytes);
    std::fclose(f);
    cpu6502 cpu;
    cpu.bus = {&memory, flat_read, flat_write};
    cpu.pc = 0x0400;
    std::uint16_t last = 0;
    long instructions = 0;
    for (; instructions < 200000000; ++instructions) {
        last = cpu.pc;
        cpu_step(cpu);
        if (cpu.pc == last || cpu.jammed)
            break;
    }
    EXPECT_FALSE(cpu.jammed) << "undocumented opcode " << int(cpu.jam_opcode) << " at " << std::hex << cpu.pc;
    EXPECT_EQ(cpu.pc, 0x3469) << "trapped at 0x" << std::hex << cpu.pc << " after " << std::dec << instructions
                              << " instructions";
    std::printf("functional test: %ld instructions, %llu cycles\n", instructions,
                static_cast<unsigned long long>(cpu.cycles));
}

struct timing_case {
    const char* what;
    std::vector<std::uint8_t> code; // at 0x0200, X = 1, Y = 0xFF
    int cycles;
};

// Cycle counts where they depend on the operands: page crossings and branches.
TEST(Cpu6502, CyclesCountPageCrossingsAndBranches)
{
    const timing_case cases[] = {
        {"LDA abs,X, same page", {0xBD, 0x10, 0x30}, 4},
        {"LDA abs,X, page crossed", {0xBD, 0xFF, 0x30}, 5},
        {"STA abs,X, page crossed, no penalty", {0x9D, 0xFF, 0x30}, 5},
        {"LDA (zp),Y, page crossed", {0xB1, 0x80}, 6},
        {"BNE not taken", {0xD0, 0x10}, 2},
        {"BEQ taken, same page", {0xF0, 0x10}, 3},
        {"BEQ taken, page crossed", {0xF0, 0x7F}, 4},
        {"INC abs,X", {0xFE, 0x00, 0x30}, 7},
        {"JMP (ind)", {0x6C, 0x00, 0x30}, 5},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.what);
        static flat_memory memory;
        memory = flat_memory{};
        for (std::size_t i = 0; i < c.code.size(); ++i)
            memory.bytes[0x0280 + i] = c.code[i];
        memory.bytes[0x80] = 0x10; // pointer 0x3010 for (zp),Y: +0xFF crosses
        memory.bytes[0x81] = 0x30;
        cpu6502 cpu;
        cpu.bus = {&memory, flat_read, flat_write};
        cpu.pc = 0x0280;
        cpu.x = 1;
        cpu.y = 0xFF;
        cpu.p = flag_z | flag_u;
        EXPECT_EQ(cpu_step(cpu), c.cycles);
    }
}

struct interrupt_case {
    const char* what;
    bool irq;
    bool nmi;
    std::uint8_t p;           // before
    std::uint8_t opcode;      // at 0x0280
    std::uint16_t pc;         // after one step
    std::uint8_t pushed_p;    // the flags on the stack, when something was pushed
};

// IRQ is a level, masked by I; NMI an edge, never masked; BRK pushes B set.
TEST(Cpu6502, InterruptsAndBrk)
{
    const interrupt_case cases[] = {
        {"IRQ with I clear", true, false, flag_u, 0xEA, 0x9000, flag_u},
        {"IRQ with I set is held off", true, false, flag_u | flag_i, 0xEA, 0x0281, 0},
        {"NMI even with I set", false, true, flag_u | flag_i, 0xEA, 0xA000, flag_u | flag_i},
        {"BRK", false, false, flag_u | flag_c, 0x00, 0x9000, flag_u | flag_b | flag_c},
        {"CLI then a pending IRQ", true, false, flag_u | flag_i, 0x58, 0x0281, 0},
    };
    for (const interrupt_case& c : cases) {
        SCOPED_TRACE(c.what);
        static flat_memory memory;
        memory = flat_memory{};
        memory.bytes[0x0280] = c.opcode;
        memory.bytes[0x0281] = 0xEA;
        memory.bytes[0xFFFA] = 0x00; // NMI vector
        memory.bytes[0xFFFB] = 0xA0;
        memory.bytes[0xFFFE] = 0x00; // IRQ and BRK vector
        memory.bytes[0xFFFF] = 0x90;
        cpu6502 cpu;
        cpu.bus = {&memory, flat_read, flat_write};
        cpu.pc = 0x0280;
        cpu.s = 0xFF;
        cpu.p = c.p;
        cpu.irq_line = c.irq;
        if (c.nmi)
            cpu_nmi(cpu);
        cpu_step(cpu);
        EXPECT_EQ(cpu.pc, c.pc);
        if (c.pushed_p != 0) {
            EXPECT_EQ(memory.bytes[0x01FD], c.pushed_p);
            EXPECT_TRUE(cpu.p & flag_i);
            const std::uint16_t ret = static_cast<std::uint16_t>(memory.bytes[0x01FF] << 8 | memory.bytes[0x01FE]);
            EXPECT_EQ(ret, c.opcode == 0x00 ? 0x0282 : 0x0280) << "BRK returns past its padding byte";
        }
        if (c.opcode == 0x58) { // the IRQ is taken at the next step
            cpu_step(cpu);
            EXPECT_EQ(cpu.pc, 0x9000);
        }
    }
}

} // namespace
