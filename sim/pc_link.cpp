#include "sim/pc_link.h"

#include "sim/cable.h"

void pc_link_start(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape,
                   const deck_settings& settings)
{
    oric_power_on(link.machine);
    deck_load(link.machine.deck, tape, settings);
    oric_load_and_start(link.machine, sender);
}

std::uint8_t pc_link_read_status(pc_link& link)
{
    oric_run_until(link.machine, link.machine.cycle + link.cycles_per_access);
    return cable_status(link.machine.via);
}

void pc_link_write_data(pc_link& link, std::uint8_t value)
{
    oric_run_until(link.machine, link.machine.cycle + link.cycles_per_access);
    cable_data(link.machine.via, value);
}

void pc_link_away(pc_link& link, std::uint64_t microseconds)
{
    oric_run_until(link.machine, link.machine.cycle + microseconds);
}

std::string pc_link_screen_line(const pc_link& link, int row)
{
    const std::uint8_t* line = link.machine.ram + oric_text_screen + 40 * row;
    return std::string(line, line + 40);
}
