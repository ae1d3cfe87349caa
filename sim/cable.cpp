#include "sim/cable.h"

#include "sim/via6522.h"

std::uint8_t cable_status(const via6522& oric_via)
{
    const std::uint8_t pins = via_port_a(oric_via);
    const bool clock_high = pins & oric_clock_pa;
    const bool data_high = pins & oric_data_pa;
    // BUSY is inverted by the PC's port: bit 7 is 1 while the pin is low.
    return static_cast<std::uint8_t>(0x77 | (clock_high ? 0 : 0x80) | (data_high ? 0x08 : 0));
}

void cable_data(via6522& oric_via, std::uint8_t pc_data)
{
    via_set_ca1(oric_via, cable_ack_level(pc_data));
}
