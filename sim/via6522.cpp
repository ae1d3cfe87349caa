#include "sim/via6522.h"

namespace {

void raise(via6522& via, std::uint8_t flags)
{
    via.ifr = static_cast<std::uint8_t>(via.ifr | flags);
}

void clear(via6522& via, std::uint8_t flags)
{
    via.ifr = static_cast<std::uint8_t>(via.ifr & ~flags);
}

bool t1_free_running(const via6522& via)
{
    return via.acr & 0x40;
}

void edge(bool& line, bool level, bool rising_selected, via6522& via, std::uint8_t flag)
{
    if (level == line)
        return;
    line = level;
    if (level == rising_selected) // the selected edge: rising when its PCR bit is 1
        raise(via, flag);
}

bool manual_output_high(std::uint8_t control) // PCR bits for CA2 or CB2
{
    return control != 0x6; // 110 holds the line low; 111 and the other modes leave it high
}

} // namespace

bool via_irq(const via6522& via)
{
    return (via.ifr & via.ier & 0x7F) != 0;
}

bool via_ca2_high(const via6522& via)
{
    return manual_output_high((via.pcr >> 1) & 0x7);
}

bool via_cb2_high(const via6522& via)
{
    return manual_output_high((via.pcr >> 5) & 0x7);
}

std::uint8_t via_read(via6522& via, int reg)
{
    switch (reg & 0xF) {
    case via_orb:
        clear(via, via_cb1 | via_cb2);
        return via_port_b(via);
    case via_ora:
        clear(via, via_ca1 | via_ca2);
        return via_port_a(via);
    case via_ora_nh:
        return via_port_a(via);
    case via_ddrb:
        return via.ddrb;
    case via_ddra:
        return via.ddra;
    case via_t1cl:
        clear(via, via_t1);
        return static_cast<std::uint8_t>(via.t1_counter);
    case via_t1ch:
        return static_cast<std::uint8_t>(via.t1_counter >> 8);
    case via_t1ll:
        return static_cast<std::uint8_t>(via.t1_latch);
    case via_t1lh:
        return static_cast<std::uint8_t>(via.t1_latch >> 8);
    case via_t2cl:
        clear(via, via_t2);
        return static_cast<std::uint8_t>(via.t2_counter);
    case via_t2ch:
        return static_cast<std::uint8_t>(via.t2_counter >> 8);
    case via_sr:
        clear(via, via_shift);
        return via.sr;
    case via_acr:
        return via.acr;
    case via_pcr:
        return via.pcr;
    case via_ifr:
        return static_cast<std::uint8_t>(via.ifr | (via_irq(via) ? via_any : 0));
    default: // via_ier
        return static_cast<std::uint8_t>(via.ier | 0x80);
    }
}

void via_write(via6522& via, int reg, std::uint8_t value)
{
    switch (reg & 0xF) {
    case via_orb:
        clear(via, via_cb1 | via_cb2);
        via.orb = value;
        break;
    case via_ora:
        clear(via, via_ca1 | via_ca2);
        via.ora = value;
        break;
    case via_ora_nh:
        via.ora = value;
        break;
    case via_ddrb:
        via.ddrb = value;
        break;
    case via_ddra:
        via.ddra = value;
        break;
    case via_t1cl:
    case via_t1ll:
        via.t1_latch = static_cast<std::uint16_t>((via.t1_latch & 0xFF00) | value);
        break;
    case via_t1ch: // loads the counter from the latch and starts it
        via.t1_latch = static_cast<std::uint16_t>((via.t1_latch & 0x00FF) | value << 8);
        via.t1_counter = via.t1_latch;
        via.t1_armed = true;
        via.t1_reload = false;
        via.pb7 = false;
        clear(via, via_t1);
        break;
    case via_t1lh:
        via.t1_latch = static_cast<std::uint16_t>((via.t1_latch & 0x00FF) | value << 8);
        clear(via, via_t1);
        break;
    case via_t2cl:
        via.t2_latch_low = value;
        break;
    case via_t2ch: // loads the counter, the low byte from the latch, and starts it
        via.t2_counter = static_cast<std::uint16_t>(value << 8 | via.t2_latch_low);
        via.t2_armed = true;
        clear(via, via_t2);
        break;
    case via_sr:
        clear(via, via_shift);
        via.sr = value;
        break;
    case via_acr:
        via.acr = value;
        break;
    case via_pcr:
        via.pcr = value;
        break;
    case via_ifr:
        clear(via, value & 0x7F);
        break;
    default: // via_ier: bit 7 says set or clear
        if (value & 0x80)
            via.ier = static_cast<std::uint8_t>(via.ier | (value & 0x7F));
        else
            via.ier = static_cast<std::uint8_t>(via.ier & ~value);
        break;
    }
}

// T1: N, N-1 ... 0, then FFFF with its flag; free-running, it then starts again from
// the latch (a period of N + 2 cycles). T2 one-shot: its flag once, at the step past 0;
// it goes on counting down. Any number of cycles at once, with the same result as that
// many single steps.
void via_advance_through(via6522& via, std::uint64_t cycles)
{
    std::uint64_t n = cycles;
    while (n > 0) {
        if (via.t1_reload) {
            via.t1_reload = false;
            via.t1_counter = via.t1_latch;
            --n;
            continue;
        }
        if (via.t1_counter >= n) {
            via.t1_counter = static_cast<std::uint16_t>(via.t1_counter - n);
            break;
        }
        n -= via.t1_counter + 1u; // down to 0, then the step past it
        via.t1_counter = 0xFFFF;
        if (via.t1_armed) {
            raise(via, via_t1);
            via.pb7 = !via.pb7;
            via.t1_armed = t1_free_running(via);
        }
        via.t1_reload = t1_free_running(via);
    }
    if (via.t2_armed && cycles > via.t2_counter) {
        raise(via, via_t2);
        via.t2_armed = false;
    }
    via.t2_counter = static_cast<std::uint16_t>(via.t2_counter - cycles);
}

void via_tick(via6522& via)
{
    via_advance(via, 1);
}

void via_set_ca1(via6522& via, bool level)
{
    edge(via.ca1, level, via.pcr & 0x01, via, via_ca1);
}

void via_set_cb1(via6522& via, bool level)
{
    edge(via.cb1, level, via.pcr & 0x10, via, via_cb1);
}

void via_cb1_transitions(via6522& via, bool rose, bool fell, bool level)
{
    const bool rising_selected = via.pcr & 0x10;
    if ((rising_selected && rose) || (!rising_selected && fell))
        raise(via, via_cb1);
    via.cb1 = level;
}

std::uint64_t via_ca1_sample_cycle(std::uint64_t at_ns)
{
    return at_ns / via_cycle_ns + 1;
}
