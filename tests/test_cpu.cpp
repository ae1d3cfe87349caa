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

} // namespace
