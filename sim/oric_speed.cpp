// How fast the virtual Oric runs: the sender playing a tape with nobody reading the
// port, for a given time of the Oric's own, with the VIA and the deck brought up to
// date as they are looked at, and stepped every cycle. The tape is sound at 44.1 kHz
// through the tape input (its making counted in the time), or digital: levels straight
// onto CB1. Prints the emulated MHz and the times real time of each, and checks that
// both end in the same state.
// usage: oric_speed SENDER.tap TAPE.tap SECONDS [lazy|every-cycle|both] [sound|digital]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/pc_link.h"

namespace {

double run(pc_link& link, const tap_file& sender, const std::vector<tap_file>& tape, double seconds, bool every_cycle,
           bool digital, double& load)
{
    deck_settings settings;
    settings.digital = digital;
    const auto start = std::chrono::steady_clock::now();
    pc_link_start(link, sender, tape, settings);
    load = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    link.machine.step_every_cycle = every_cycle;
    oric_run_until(link.machine, static_cast<std::uint64_t>(seconds * 1e6));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: oric_speed SENDER.tap TAPE.tap SECONDS [lazy|every-cycle|both] [sound|digital]\n");
        return 2;
    }
    std::vector<tap_file> sender, tape;
    std::string why;
    if (!load_tap(argv[1], sender, why) || sender.empty() || !load_tap(argv[2], tape, why)) {
        std::fprintf(stderr, "oric_speed: %s\n", why.c_str());
        return 1;
    }
    const double seconds = std::atof(argv[3]);
    const std::string only = argc > 4 && std::string(argv[4]) != "both" ? argv[4] : "";
    const bool digital = argc > 5 && std::string(argv[5]) == "digital";
    static pc_link lazy, every;
    for (const bool every_cycle : {false, true}) {
        if (!only.empty() && only != (every_cycle ? "every-cycle" : "lazy"))
            continue;
        pc_link& link = every_cycle ? every : lazy;
        double load = 0;
        const double wall = run(link, sender[0], tape, seconds, every_cycle, digital, load);
        std::printf("%-12s %s: %.0f s of the Oric in %.2f s (%.2f s of it making the tape's levels): %.1f emulated MHz, "
                    "%.1f times real time\n",
                    every_cycle ? "every cycle" : "lazy", digital ? "digital edges" : "sound at 44.1 kHz", seconds, wall, load,
                    seconds / wall, seconds / wall);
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
