// morvane-demo's port: the capture program, unchanged, cabled to the virtual Oric
// that plays a tape through the real sender, faster than real time. The keyboard is
// the real one. The tape is a fixture, or the .TAP named by MORVANE_DEMO_TAPE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/control.h"
#include "link/keyboard_linux.h"
#include "link/link.h"
#include "sim/pc_link.h"

namespace {

pc_link demo;
bool told_the_end;
std::uint64_t last_clock_cycle; // the Oric's last assertion of the clock

bool load(const char* path, std::vector<tap_file>& files)
{
    std::string why;
    if (load_tap(path, files, why) && !files.empty())
        return true;
    std::printf("morvane-demo: cannot use %s: %s\n", path, why.empty() ? "no file in it" : why.c_str());
    return false;
}

void start()
{
    static bool started;
    if (started)
        return;
    started = true;
    const char* tape_path = std::getenv("MORVANE_DEMO_TAPE");
    if (tape_path == nullptr || *tape_path == '\0')
        tape_path = MORVANE_DEMO_DEFAULT_TAPE;
    std::vector<tap_file> sender, tape;
    if (!load(MORVANE_SENDER_TAP, sender) || !load(tape_path, tape))
        std::exit(exit_failed);
    std::printf("morvane-demo: a virtual Oric runs the sender and plays %s\n", tape_path);
    pc_link_start(demo, sender[0], tape, deck_settings{});
    demo.access_ns = 3000; // a port access and a keyboard poll, as on a PC of the time
    start_keyboard();
}

} // namespace

void write_data(std::uint8_t value)
{
    start();
    pc_link_write_data(demo, value);
}

std::uint8_t read_status()
{
    start();
    const std::uint8_t status = pc_link_read_status(demo);
    if (status & status_clock)
        last_clock_cycle = demo.machine.cycle;
    // Once the tape is over and the sender has had nothing more to send for 100 ms.
    if (demo.machine.deck.ended && !told_the_end && demo.machine.cycle > last_clock_cycle + 100000) {
        told_the_end = true;
        std::printf("morvane-demo: the virtual tape has ended (%.1f s of tape) and all of it is sent; "
                    "press a key to stop\n",
                    static_cast<double>(demo.machine.deck.ns_played) / 1e9);
        std::fflush(stdout);
    }
    return status;
}
