#include "sim/oric.h"

#include <algorithm>
#include <cstring>

namespace {

// Everything beside the processor, up to this cycle.
void sync(oric& machine, std::uint64_t to)
{
    if (to <= machine.synced)
        return;
    const std::uint64_t cycles = to - machine.synced;
    machine.synced = to;
    via_advance(machine.via, cycles);
    if (machine.deck.ended && machine.via.cb1 == machine.deck.level)
        return; // nothing more on CB1
    const bool motor = via_port_b(machine.via) & oric_motor_pb;
    const deck_transitions t = deck_play(machine.deck, cycles * via_cycle_ns, motor);
    via_cb1_transitions(machine.via, t.rose, t.fell, t.level);
}

// The instruction's memory accesses fall on its last cycles: the VIA and the deck
// are brought up to then when it touches them.
std::uint64_t access_cycle(const oric& machine)
{
    const std::uint16_t pc = machine.instruction_pc;
    const int before = machine.cpu.jammed || pc >= 0xC000 ? 0 : std::max(0, cpu_base_cycles(machine.ram[pc & machine.ram_mask]) - 1);
    return machine.instruction_cycle + static_cast<std::uint64_t>(before);
}

std::uint8_t bus_read(void* m, std::uint16_t address)
{
    oric& machine = *static_cast<oric*>(m);
    if ((address & 0xFF00) == 0x0300) {
        sync(machine, access_cycle(machine));
        return via_read(machine.via, address & 0x0F);
    }
    return address < 0xC000 ? machine.ram[address & machine.ram_mask] : 0xFF;
}

void bus_write(void* m, std::uint16_t address, std::uint8_t value)
{
    oric& machine = *static_cast<oric*>(m);
    if ((address & 0xFF00) == 0x0300) {
        sync(machine, access_cycle(machine));
        via_write(machine.via, address & 0x0F, value);
    } else if (address < 0xC000) {
        machine.ram[address & machine.ram_mask] = value;
    }
}

// The slow way: the VIA and the deck one cycle at a time.
void step_cycles(oric& machine, int cycles)
{
    for (int i = 0; i < cycles; ++i)
        sync(machine, machine.synced + 1);
}

} // namespace

void oric_power_on(oric& machine, int ram_kb)
{
    std::memset(machine.ram, 0, sizeof machine.ram);
    machine.ram_mask = ram_kb == 16 ? 0x3FFF : 0xFFFF;
    machine.via = via6522{};
    machine.via.pb_in = 0xF7; // PB3, the keyboard sense, low: no key
    machine.cpu = cpu6502{};
    machine.cpu.bus = {&machine, bus_read, bus_write};
    machine.cpu.bus.ram = machine.ram;
    machine.cpu.bus.ram_end = 0xC000;
    machine.cpu.bus.ram_mask = machine.ram_mask;
    machine.cpu.bus.io_page = 0x03;
    machine.cycle = 0;
    machine.synced = 0;
}

void oric_load_and_start(oric& machine, const tap_file& program)
{
    for (std::size_t i = 0; i < program.data.size() && program.start() + i < 0xC000; ++i)
        machine.ram[(program.start() + i) & machine.ram_mask] = program.data[i];
    machine.cpu.pc = program.start();
    machine.cpu.s = 0xFF;
    // The ROM jumps with interrupts on and its 10 ms keyboard interrupt running. With
    // no ROM here, a program that does not stop it meets the IRQ vector's 0xFF and jams.
    machine.cpu.p = flag_u;
    via6522& via = machine.via;
    via.ddrb = 0xF7;
    via.orb = 0xB0; // STROBE high (idle), motor off
    via.ddra = 0xFF;
    via.ora = 0xFF; // the printer's data lines idle high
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
        machine.instruction_pc = machine.cpu.pc;
        machine.instruction_cycle = machine.cycle;
        if (machine.step_every_cycle)
            step_cycles(machine, static_cast<int>(access_cycle(machine) - machine.cycle));
        const int taken = cpu_step(machine.cpu);
        machine.cycle += static_cast<std::uint64_t>(taken);
        if (machine.step_every_cycle)
            step_cycles(machine, static_cast<int>(machine.cycle - machine.synced));
        // The IRQ line as it stands after the instruction: it only matters while
        // interrupts are enabled.
        if (!(machine.cpu.p & flag_i) || machine.step_every_cycle) {
            sync(machine, machine.cycle);
            machine.cpu.irq_line = via_irq(machine.via);
        }
    }
    sync(machine, machine.cycle);
}

std::uint8_t oric_peek(const oric& machine, std::uint16_t address)
{
    return address < 0xC000 ? machine.ram[address & machine.ram_mask] : 0xFF;
}
