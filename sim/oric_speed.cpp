// How fast the virtual Oric runs: the sender playing a tape with nobody reading the
// port, for a given time of the Oric's own, with the VIA and the deck brought up to
// date as they are looked at, and stepped every cycle. Prints the emulated MHz and the
// times real time of each, and checks that both end in the same state.
// usage: oric_speed SENDER.tap TAPE.tap SECONDS [lazy|every-cycle]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/pc_link.h"

namespace {

double run(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape, double seconds, bool every_cycle)
{
    pc_link_start(link, sender, tape, deck_settings{});
    link.machine.step_every_cycle = every_cycle;
    const auto start = std::chrono::steady_clock::now();
    oric_run_until(link.machine, static_cast<std::uint64_t>(seconds * 1e6));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: oric_speed SENDER.tap TAPE.tap SECONDS [lazy|every-cycle]\n");
        return 2;
    }
    std::vector<tap_file> sender, tape;
    std::string why;
    if (!load_tap(argv[1], sender, why) || sender.empty() || !load_tap(argv[2], tape, why)) {
        std::fprintf(stderr, "oric_speed: %s\n", why.c_str());
        return 1;
    }
    const double seconds = std::atof(argv[3]);
    const std::string only = argc > 4 ? argv[4] : "";
    static pc_link lazy, every;
    for (const bool every_cycle : {false, true}) {
        if (!only.empty() && only != (every_cycle ? "every-cycle" : "lazy"))
            continue;
        pc_link& link = every_cycle ? every : lazy;
        const double wall = run(link, sender[0], tape, seconds, every_cycle);
        std::printf("%-12s %.0f s of the Oric in %.2f s: %.1f emulated MHz, %.1f times real time\n",
                    every_cycle ? "every cycle" : "lazy", seconds, wall, seconds / wall, seconds / wall);
    }
    if (only.empty()) {
        const bool same = lazy.machine.cycle == every.machine.cycle &&
                          std::memcmp(lazy.machine.ram, every.machine.ram, sizeof lazy.machine.ram) == 0 &&
                          lazy.machine.cpu.pc == every.machine.cpu.pc && lazy.machine.via.ifr == every.machine.via.ifr;
        std::printf("same end state: %s\n", same ? "yes" : "NO");
        return same ? 0 : 1;
    }
    return 0;
}
