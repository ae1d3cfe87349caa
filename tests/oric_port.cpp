/*
 * Puts port writes, status reads and the key check onto the virtual link held in one global chain,
 * with planned or random absences of the PC added. Writes note when an acknowledge last began,
 * reads run the stall schedule by tape time, and the key check counts its idle time from what both
 * leave behind.
 */
#include "oric_port.h"

#include "link/link.h"
#include "sender_watch.h"

chain_pc chain;

bool sender_ring_empty(const oric& machine)
{
    return sender_backlog(machine) == 0;
}

void write_data(std::uint8_t value)
{
    pc_link_write_data(chain.link, value);
    // Taken before the next line replaces the flag: only a 0xFF directly after a 0x00 ends an
    // acknowledge and draws a chance.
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
    if (chain.stall_every_us > 0) {
        const double tape_s = deck_tape_seconds(chain.link.machine.deck);
        if (chain.stall_ended_s >= 0 && sender_ring_empty(chain.link.machine)) {
            chain.drain_us.push_back((tape_s - chain.stall_ended_s) * 1e6);
            chain.stall_ended_s = -1;
        }
        if (tape_s >= chain.next_stall_s && !chain.link.machine.deck.ended) {
            if (chain.next_stall_s > 0) { // none at the very start
                ++chain.stalls;
                chain.away = true;
                pc_link_away(chain.link, chain.stall_us);
                chain.away = false;
                // The user waits for the count to stop moving, which it does only
                // once the PC is back: the idle before the key counts from here.
                chain.last_ack_cycle = chain.link.machine.cycle;
                // A stall that comes before the ring has emptied keeps the earlier end, so one
                // drain_us entry spans both.
                if (chain.stall_ended_s < 0)
                    chain.stall_ended_s = deck_tape_seconds(chain.link.machine.deck);
            }
            // With stall_every_us at 2000000, the first read only moves this from 0 to 2.
            chain.next_stall_s += static_cast<double>(chain.stall_every_us) / 1e6;
        }
    }
    return pc_link_read_status(chain.link);
}

bool key_waiting()
{
    const oric& m = chain.link.machine;
    return m.deck.ended && m.cycle > chain.last_ack_cycle + chain.key_after_idle_us;
}
