// morvane-demo's port: the capture program's port, cabled to the virtual Oric that
// demo_main.cpp has set up. Every access takes the time a PC of the time took; the PC
// falls behind as --pc-stall asks; the tape's progress and its end are said as they
// come. With no one at a keyboard (standard input no terminal), the end of the tape is
// the key.
#include "sim/demo.h"

#include <cstdio>

#include "link/keyboard_linux.h"
#include "link/link.h"

pc_link demo;
std::uint64_t demo_stall_us;
bool demo_stops_at_the_end;
bool demo_status_line;

namespace {

bool told_the_end;
std::uint64_t last_clock_cycle; // the Oric's last assertion of the clock
double next_stall_s = 2;
int progress_shown; // tenths of the tape

void show_progress()
{
    const tape_deck& deck = demo.machine.deck;
    const std::size_t halves = deck.half_ns.empty() ? 1 : deck.half_ns.size();
    const int tenths = static_cast<int>(deck.next_half * 10 / halves);
    if (tenths <= progress_shown || deck.ended || demo_status_line)
        return; // on a terminal the status line shows it
    progress_shown = tenths;
    std::fprintf(stderr, "morvane-demo: %d%% of the tape played (%.1f s)\n", tenths * 10, deck_tape_seconds(deck));
}

} // namespace

void write_data(std::uint8_t value)
{
    pc_link_write_data(demo, value);
}

std::uint8_t read_status()
{
    if (demo_stall_us > 0 && !demo.machine.deck.ended && deck_tape_seconds(demo.machine.deck) >= next_stall_s) {
        pc_link_away(demo, demo_stall_us); // the PC busy elsewhere, not reading the port
        next_stall_s += 2;
    }
    const std::uint8_t status = pc_link_read_status(demo);
    if (status & status_clock)
        last_clock_cycle = demo.machine.cycle;
    show_progress();
    // Once the tape is over and the sender has had nothing more to send for 100 ms.
    if (demo.machine.deck.ended && !told_the_end && demo.machine.cycle > last_clock_cycle + 100000) {
        told_the_end = true;
        std::fprintf(stderr, "%smorvane-demo: the virtual tape has ended (%.1f s of tape) and all of it is sent; %s\n",
                     demo_status_line ? "\r\x1b[K" : "", deck_tape_seconds(demo.machine.deck),
                     demo_stops_at_the_end ? "the capture stops" : "press a key to stop");
        if (demo_stops_at_the_end)
            give_key();
    }
    return status;
}
