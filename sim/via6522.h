// The 6522 VIA as the sender uses it: ports and their direction registers, CA1/CB1
// edges into IFR, IER and the IRQ line, T1 one-shot and free-running, T2 one-shot, the
// shift register as plain storage. Its timers move any number of cycles in one step.
#pragma once

#include <cstdint>

enum via_register : int {
    via_orb = 0x0, via_ora = 0x1, via_ddrb = 0x2, via_ddra = 0x3,
    via_t1cl = 0x4, via_t1ch = 0x5, via_t1ll = 0x6, via_t1lh = 0x7,
    via_t2cl = 0x8, via_t2ch = 0x9, via_sr = 0xA, via_acr = 0xB,
    via_pcr = 0xC, via_ifr = 0xD, via_ier = 0xE, via_ora_nh = 0xF,
};

enum via_flag : std::uint8_t {
    via_ca2 = 0x01, via_ca1 = 0x02, via_shift = 0x04, via_cb2 = 0x08,
    via_cb1 = 0x10, via_t2 = 0x20, via_t1 = 0x40, via_any = 0x80,
};

struct via6522 {
    std::uint8_t orb = 0, ora = 0, ddrb = 0, ddra = 0;
    std::uint8_t acr = 0, pcr = 0, ifr = 0, ier = 0, sr = 0;
    std::uint16_t t1_counter = 0xFFFF, t1_latch = 0xFFFF, t2_counter = 0xFFFF;
    std::uint8_t t2_latch_low = 0xFF;
    bool t1_armed = false, t1_reload = false, t2_armed = false;
    bool pb7 = true;                // T1's output on PB7, when ACR bit 7 asks for it
    std::uint8_t pa_in = 0xFF;      // levels driven from outside on input pins
    std::uint8_t pb_in = 0xFF;
    bool ca1 = true, cb1 = true;    // the control inputs' levels
};

std::uint8_t via_read(via6522& via, int reg);
void via_write(via6522& via, int reg, std::uint8_t value);
void via_advance_through(via6522& via, std::uint64_t cycles);
// Most steps cross no timer's zero.
inline void via_advance(via6522& via, std::uint64_t cycles)
{
    if (!via.t1_reload && via.t1_counter >= cycles && (!via.t2_armed || via.t2_counter >= cycles)) {
        via.t1_counter = static_cast<std::uint16_t>(via.t1_counter - cycles);
        via.t2_counter = static_cast<std::uint16_t>(via.t2_counter - cycles);
        return;
    }
    via_advance_through(via, cycles);
}
void via_tick(via6522& via); // one cycle
void via_set_ca1(via6522& via, bool level);
void via_set_cb1(via6522& via, bool level);
// CB1's transitions over a stretch of time, in any order, and its level at the end.
void via_cb1_transitions(via6522& via, bool rose, bool fell, bool level);

// The 6522 samples CA1 on its clock, once a cycle (1 us at the Oric's 1 MHz): a level
// reaches the flag logic only if it is still there at the next sample. A pulse shorter
// than one cycle is therefore seen only when a sample falls inside it (the chance is
// its width over 1 us); one of a full cycle or more is always seen.
constexpr std::uint64_t via_cycle_ns = 1000;
constexpr std::uint64_t via_ca1_min_pulse_ns = via_cycle_ns;
// The cycle whose sample first sees a level that CA1 takes at this time.
std::uint64_t via_ca1_sample_cycle(std::uint64_t at_ns);

// The pins' levels.
inline std::uint8_t via_port_a(const via6522& via)
{
    return static_cast<std::uint8_t>((via.ora & via.ddra) | (via.pa_in & ~via.ddra));
}
inline std::uint8_t via_port_b(const via6522& via)
{
    std::uint8_t pins = static_cast<std::uint8_t>((via.orb & via.ddrb) | (via.pb_in & ~via.ddrb));
    if (via.acr & 0x80)
        pins = static_cast<std::uint8_t>((pins & 0x7F) | (via.pb7 ? 0x80 : 0));
    return pins;
}
bool via_irq(const via6522& via);
bool via_ca2_high(const via6522& via);       // in the manual output modes
bool via_cb2_high(const via6522& via);
