#include "oric_port.h"

#include "link/link.h"

chain_pc chain;

void write_data(std::uint8_t value)
{
    pc_link_write_data(chain.link, value);
    const bool ack_ends = value == 0xFF && chain.acknowledging;
    chain.acknowledging = value == 0x00;
    if (value == 0x00) {
        chain.last_ack_cycle = chain.link.machine.cycle;
        ++chain.acks;
    }
    if (ack_ends && std::uniform_real_distribution<double>(0, 1)(chain.rng) < chain.missed_release_chance) {
        ++chain.missed_releases; // away until the release is long over
        pc_link_away(chain.link, 500);
    }
}

std::uint8_t read_status()
{
    if (chain.stall_chance > 0 && std::uniform_real_distribution<double>(0, 1)(chain.rng) < chain.stall_chance) {
        ++chain.stalls;
        pc_link_away(chain.link, 20000);
    }
    return pc_link_read_status(chain.link);
}

bool key_waiting()
{
    const oric& m = chain.link.machine;
    return m.deck.ended && m.cycle > chain.last_ack_cycle + chain.key_after_idle_us;
}
