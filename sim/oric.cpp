#include "sim/oric.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint8_t bus_read(void* m, std::uint16_t address)
{
    oric& machine = *static_cast<oric*>(m);
    if ((address & 0xFF00) == 0x0300)
        return via_read(machine.via, address & 0x0F);
    return address < 0xC000 ? machine.ram[address] : 0xFF;
}

void bus_write(void* m, std::uint16_t address, std::uint8_t value)
{
    oric& machine = *static_cast<oric*>(m);
    if ((address & 0xFF00) == 0x0300)
        via_write(machine.via, address & 0x0F, value);
    else if (address < 0xC000)
        machine.ram[address] = value;
}

// Everything beside the processor, one cycle at a time.
void advance(oric& machine, int cycles)
{
    for (int i = 0; i < cycles; ++i) {
        via_tick(machine.via);
        const bool motor = via_port_b(machine.via) & oric_motor_pb;
        via_set_cb1(machine.via, deck_play(machine.deck, 1000, motor));
        ++machine.cycle;
    }
    machine.cpu.irq_line = via_irq(machine.via);
}

} // namespace

void oric_power_on(oric& machine)
{
    std::memset(machine.ram, 0, sizeof machine.ram);
    machine.via = via6522{};
    machine.via.pb_in = 0xF7; // PB3, the keyboard sense, low: no key
    machine.cpu = cpu6502{};
    machine.cpu.bus = {&machine, bus_read, bus_write};
    machine.cycle = 0;
}

void oric_load_and_start(oric& machine, const tap_file& program)
{
    const std::size_t room = sizeof machine.ram - std::min<std::size_t>(program.start(), sizeof machine.ram);
    std::memcpy(machine.ram + program.start(), program.data.data(), std::min(room, program.data.size()));
    machine.cpu.pc = program.start();
    machine.cpu.s = 0xFF;
    // The ROM jumps with interrupts on and its 10 ms keyboard interrupt running. With
    // no ROM here, a program that does not stop it meets the IRQ vector's 0xFF and jams.
    machine.cpu.p = flag_u;
    via6522& via = machine.via;
    via.ddrb = 0xF7;
    via.orb = 0xB0; // STROBE high (idle), motor off
    via.ddra = 0xFF;
    via.pcr = 0xDD; // AY inactive
    via.acr = 0x40; // T1 free-running
    via.t1_latch = 9998;
    via.t1_counter = 9998;
    via.t1_armed = true;
    via.ier = 0x40;
}

void oric_run_until(oric& machine, std::uint64_t until)
{
    while (machine.cycle < until) {
        // The instruction's memory accesses fall on its last cycles: bring the VIA and
        // the deck up to then before it runs.
        const std::uint16_t pc = machine.cpu.pc;
        const int before = machine.cpu.jammed || pc >= 0xC000 ? 0 : std::max(0, cpu_base_cycles(machine.ram[pc]) - 1);
        advance(machine, before);
        const int taken = cpu_step(machine.cpu);
        advance(machine, std::max(0, taken - before));
    }
}
