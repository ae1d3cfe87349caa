/*
 * Keeps two clocks in step: each port access first moves the PC's nanoseconds on, then runs the
 * Oric up to that time before touching its port. A written level does not reach CA1 at once; it
 * waits in the link until catch_up reaches its sampling cycle.
 */
#include "sim/pc_link.h"

#include "sim/cable.h"

namespace {

// The Oric up to the PC's time; CA1 takes the PC's level at the sample that sees it.
void catch_up(pc_link& link)
{
    const std::uint64_t until = link.pc_ns / via_cycle_ns;
    // Stopping at the sample cycle first lets the Oric see CA1 change there, not at the end of a
    // long stretch.
    if (link.ack_pending && link.ack_sample_cycle <= until) {
        oric_run_until(link.machine, link.ack_sample_cycle);
        cable_data(link.machine.via, link.ack_level ? 0xFF : 0x00);
        link.ack_pending = false;
    }
    oric_run_until(link.machine, until);
}

} // namespace

void pc_link_start(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape,
                   const deck_settings& settings, int ram_kb)
{
    oric_power_on(link.machine, ram_kb);
    deck_load(link.machine.deck, tape, settings);
    oric_load_and_start(link.machine, sender);
    link.pc_ns = 0;
    link.ack_pending = false;
    link.ack_level = true;
    link.acks_unseen = 0;
}

std::uint8_t pc_link_read_status(pc_link& link)
{
    link.pc_ns += link.access_ns;
    catch_up(link);
    return cable_status(link.machine.via);
}

void pc_link_write_data(pc_link& link, std::uint8_t value)
{
    link.pc_ns += link.access_ns;
    catch_up(link);
    const bool level = cable_ack_level(value);
    if (link.ack_pending) {
        if (level == link.ack_level)
            return;
        // Back before any sample saw the change: the VIA never knew of it.
        link.ack_pending = false;
        // With 600 ns accesses, low at 5300 ns waits for cycle 6; high at 5900 ns is still in
        // cycle 5, so that pulse is lost and counted.
        if (level)
            ++link.acks_unseen;
        return;
    }
    if (level == link.machine.via.ca1)
        return;
    link.ack_pending = true;
    link.ack_level = level;
    link.ack_sample_cycle = via_ca1_sample_cycle(link.pc_ns);
}

void pc_link_away(pc_link& link, std::uint64_t microseconds)
{
    link.pc_ns += microseconds * 1000;
    catch_up(link);
}

std::string pc_link_screen_line(const pc_link& link, int row)
{
    std::string line;
    // Bytes are copied raw, unprintable ones included; row 1 starts at 0xBBA8.
    for (int i = 0; i < 40; ++i)
        line += static_cast<char>(oric_peek(link.machine, static_cast<std::uint16_t>(oric_text_screen + 40 * row + i)));
    return line;
}
