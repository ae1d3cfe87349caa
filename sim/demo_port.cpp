// morvane-demo's port: the capture program's port, cabled to the virtual Oric that
// demo_main.cpp has set up. Every access takes the time a PC of the time took; the PC
// falls behind as --pc-stall asks; the tape's progress and its end are said as they
// come. With no one at a keyboard (standard input no terminal), the end of the tape is
// the key. When the sender's ring overflows (the PC fell too far behind), its waves are
// lost: that is said when it happens and at the end, and the demo's status says so.
#include "sim/demo.h"

#include <atomic>
#include <cstdio>

#include "control/hooks.h"
#include "link/keyboard_linux.h"
#include "link/link.h"
#include "sender_labels.h"

pc_link demo;
std::uint64_t demo_stall_us;
bool demo_stops_at_the_end;
bool demo_status_line;
double demo_waves_lost_at = -1;

namespace {

bool told_the_end;
std::uint64_t last_clock_cycle; // the Oric's last assertion of the clock
double next_stall_s = 2;
int progress_shown; // tenths of the tape
std::atomic<std::uint64_t> pc_clock_ns; // the virtual PC's clock, for the status thread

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
    pc_clock_ns.store(demo.pc_ns, std::memory_order_relaxed);
    if (status & status_clock)
        last_clock_cycle = demo.machine.cycle;
    show_progress();
    if (demo_waves_lost_at < 0 && oric_peek(demo.machine, sender::overflow) != 0) {
        demo_waves_lost_at = deck_tape_seconds(demo.machine.deck);
        std::fprintf(stderr,
                     "%smorvane-demo: at %.1f s of tape the Oric's buffer is full: the PC has fallen too far behind, "
                     "and the sender loses waves\n",
                     demo_status_line ? "\r\x1b[K" : "", demo_waves_lost_at);
    }
    // Once the tape is over and the sender has had nothing more to send for 100 ms.
    if (demo.machine.deck.ended && !told_the_end && demo.machine.cycle > last_clock_cycle + 100000) {
        told_the_end = true;
        char lost[160] = "all of it is sent";
        if (demo_waves_lost_at >= 0)
            std::snprintf(lost, sizeof lost, "all it kept is sent, but %lu waves were lost from %.1f s on",
                          demo_waves_lost(), demo_waves_lost_at);
        std::fprintf(stderr, "%smorvane-demo: the virtual tape has ended (%.1f s of tape) and %s; %s\n",
                     demo_status_line ? "\r\x1b[K" : "", deck_tape_seconds(demo.machine.deck), lost,
                     demo_stops_at_the_end ? "the capture stops" : "press a key to stop");
        if (demo_stops_at_the_end)
            give_key();
    }
    return status;
}

double capture_seconds()
{
    return static_cast<double>(pc_clock_ns.load(std::memory_order_relaxed)) / 1e9;
}

unsigned long demo_waves_lost()
{
    unsigned long n = 0;
    for (int i = 2; i >= 0; --i) // 24 bits, low byte first
        n = n << 8 | oric_peek(demo.machine, static_cast<std::uint16_t>(sender::lost + i));
    return n;
}
