// The 6522 VIA as the sender uses it, stepped one cycle at a time: ports and their
// direction registers, CA1/CB1 edges into IFR, IER and the IRQ line, T1 one-shot and
// free-running, T2 one-shot, the shift register as plain storage.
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
void via_tick(via6522& via);
void via_set_ca1(via6522& via, bool level);
void via_set_cb1(via6522& via, bool level);

std::uint8_t via_port_a(const via6522& via); // the pins' levels
std::uint8_t via_port_b(const via6522& via);
bool via_irq(const via6522& via);
bool via_ca2_high(const via6522& via);       // in the manual output modes
bool via_cb2_high(const via6522& via);
