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

// The cycle at which the VIA's flags may next change by themselves: a timer running
// out, or the deck's next edge. Until then a loop that only reads IFR reads the same.
std::uint64_t next_event(const oric& machine)
{
    const via6522& via = machine.via;
    std::uint64_t next = UINT64_MAX;
    if (via.t1_reload)
        return machine.synced + 1;
    if (via.t1_armed)
        next = std::min(next, machine.synced + via.t1_counter + 1);
    if (via.t2_armed)
        next = std::min(next, machine.synced + via.t2_counter + 1);
    const tape_deck& deck = machine.deck;
    if (!deck.ended && (via_port_b(via) & oric_motor_pb)) {
        if (!deck.turning || deck.since_start_ns < deck.spin_up_ns)
            return machine.synced + 1; // starting, or spinning up: step
        const std::uint64_t left = deck.half_ns[deck.next_half] - deck.into_half_ns;
        next = std::min(next, machine.synced + (left + via_cycle_ns - 1) / via_cycle_ns);
    }
    return next;
}

// A program waiting on VIA flags in one of the two tightest loops, with interrupts off:
//   BIT IFR / BPL back            (7 cycles, until a flag enabled in IER is up)
//   LDA IFR / AND #m / BEQ back   (9 cycles, until one of m is up)
// the loops that would read the same IFR are passed over at once, leaving the
// processor as they would.
void pass_idle_loop(oric& machine, std::uint64_t until)
{
    cpu6502& cpu = machine.cpu;
    const std::uint16_t pc = cpu.pc;
    if (!(cpu.p & flag_i) || pc >= 0xBFF8 || cpu.nmi_pending || ((pc + 7) & 0xFF00) != (pc & 0xFF00))
        return;
    const std::uint8_t* at = &machine.ram[pc & machine.ram_mask];
    if (at[1] != 0x0D || at[2] != 0x03)
        return;
    const bool bit_loop = at[0] == 0x2C && at[3] == 0x10 && at[4] == 0xFB;
    const bool and_loop = at[0] == 0xAD && at[3] == 0x29 && at[5] == 0xF0 && at[6] == 0xF9;
    if (!bit_loop && !and_loop)
        return;
    const std::uint64_t read = machine.cycle + 3; // the IFR read, on the 4th cycle
    if (read > until)
        return;
    sync(machine, read);
    const via6522& via = machine.via;
    const std::uint8_t mask = bit_loop ? static_cast<std::uint8_t>(via.ier & 0x7F) : at[4];
    if (via.ifr & mask)
        return; // a flag is up: let it see
    const std::uint64_t event = next_event(machine);
    const std::uint64_t loop = bit_loop ? 7 : 9;
    if (event <= read)
        return;
    std::uint64_t loops = (event - read - 1) / loop + 1; // the loops that read before the event
    loops = std::min(loops, (until - machine.cycle) / loop);
    if (loops == 0)
        return;
    machine.cycle += loops * loop;
    cpu.cycles += loops * loop;
    const std::uint8_t ifr = via_read(machine.via, via_ifr); // reading IFR changes nothing
    auto flag = [&](std::uint8_t f, bool on) { cpu.p = static_cast<std::uint8_t>(on ? cpu.p | f : cpu.p & ~f); };
    if (bit_loop) {
        flag(flag_n, false);
        flag(flag_v, ifr & 0x40);
        flag(flag_z, (cpu.a & ifr) == 0);
    } else {
        cpu.a = 0;
        flag(flag_n, false);
        flag(flag_z, true);
    }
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
        if (!machine.step_every_cycle) {
            pass_idle_loop(machine, until);
            if (machine.cycle >= until)
                break;
        }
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
