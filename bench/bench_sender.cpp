// The sender on long tapes: orickong-en.tap played over and over for MINUTES of
// tape, at -25%, 0, +10%, +18% and +25% deck speed with 10 us of jitter, to a PC whose port
// accesses take 1 or 3 us, with and without a stall of 400 ms every 2 s of tape, on a
// 48 KB and a 16 KB Oric. For each: the bits the PC takes per wave while the ring is
// not empty (and the PC not stalled), and while 16 or more wait (what the link can
// carry: deep), the largest backlog, whether the ring overflowed
// and whether each stall drained before the next, every edge's delay from the level's
// change to the sender's timer read (the latest, where on the tape, and the code that
// last touched the VIA before it; apart, the latest first edge after a silence), how
// often the sender changed the edge it times, and
// morvane-image's .TAP against the tape's.
// Each case runs in a process of its own, JOBS at once.
// usage: bench_sender [MINUTES [JOBS [STALL_MS [RAM_KB [EVERY_S]]]]] (RAM_KB: 48 or 16 only;
// 0 for both); a stall every EVERY_S seconds of tape (2 unless given; a long one: a single
// stall, EVERY_S into the tape)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/control.h"
#include "link/link.h"
#include "chain_run.h"

namespace {

struct long_case {
    double speed;
    double access_us;
    bool stalls;
    int ram_kb;
};

// One case, its row of figures.
std::string run(const long_case& c, const std::vector<tap_file>& tape, std::uint64_t stall_us, std::uint64_t every_us)
{
    sender_watch w;
    const chain_run r = capture_watched(tape, {c.speed, c.access_us, c.stalls ? stall_us : 0, c.ram_kb, every_us}, w, "long");
    const oric& m = chain.link.machine;
    const bool same = r.tap == tap_bytes(tape);
    if (!same) // what went wrong, for whoever reads the figures
        std::fprintf(stderr, "%+.0f%%, %.0f us, %s stalls, %d KB: the .TAP is not the tape's:\n%s\n", c.speed, c.access_us,
                     c.stalls ? "with" : "no", c.ram_kb, r.report.c_str());
    char stalls[32] = "-";
    if (c.stalls)
        std::snprintf(stalls, sizeof stalls, "%zu/%llu", chain.drain_us.size(), static_cast<unsigned long long>(chain.stalls));
    char row[320];
    std::snprintf(row, sizeof row, "%+4.0f%% %3.0f us %-5s %2d KB | %5.2f %5.2f %8llu %-3s %9s | %4.0f-%-4.0f %6llu %5llu %7.1f s %-16s %4.0f %4llu | %s, status %d",
                  c.speed, c.access_us, c.stalls ? "yes" : "no", c.ram_kb, bits_per_busy_wave(w), bits_per_deep_wave(w),
                  static_cast<unsigned long long>(w.largest_backlog), sender_overflowed(m) ? "YES" : "no", stalls,
                  w.earliest_us, w.latest_us, static_cast<unsigned long long>(w.edges_late),
                  static_cast<unsigned long long>(w.edges_missed), w.latest_at_s, w.latest_after.c_str(), w.latest_after_silence_us,
                  static_cast<unsigned long long>(w.edge_switches),
                  same ? "same" : "NOT the same", r.status);
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 15;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const std::uint64_t stall_us = static_cast<std::uint64_t>((argc > 3 ? std::atof(argv[3]) : 400) * 1000);
    const double every_s = argc > 5 ? std::atof(argv[5]) : 2;
    const std::uint64_t every_us = static_cast<std::uint64_t>(every_s * 1e6);
    const std::vector<tap_file> one = chain_fixture("orickong-en.tap");
    std::vector<tap_file> tape;
    double seconds = 0;
    const double play_s = static_cast<double>(tape_waves(one, tape_format::fast, tape_layout{}).size()) * 0.00052; // about
    while (seconds < minutes * 60) {
        tape.insert(tape.end(), one.begin(), one.end());
        seconds += play_s;
    }
    std::vector<long_case> cases;
    const int only_ram = argc > 4 ? std::atoi(argv[4]) : 0;
    for (const int ram : {48, 16})
        for (const double speed : {-25.0, 0.0, 10.0, 18.0, 25.0})
            for (const double access : {1.0, 3.0})
                for (const bool stalls : {false, true})
                    if (only_ram == 0 || only_ram == ram)
                        cases.push_back({speed, access, stalls, ram});
    std::printf("orickong-en.tap %zu times (about %.0f minutes of tape at nominal speed), jitter 10 us, stalls of %.0f ms "
                "every %g s\n",
                tape.size() / one.size(), seconds / 60, static_cast<double>(stall_us) / 1000, every_s);
    std::printf("deck   PC    stall RAM   | bits/wave  deep backlog ovf drained  | edge, us  >14us missed latest at, after        after silence switches | the .TAP back\n");
    std::fflush(stdout);
    // Each case in a child, its row through a pipe; printed in order.
    std::vector<int> pipes(cases.size(), -1);
    std::vector<pid_t> children(cases.size(), -1);
    std::size_t started = 0, printed = 0;
    int running = 0;
    while (printed < cases.size()) {
        while (running < jobs && started < cases.size()) {
            int fd[2];
            if (pipe(fd) != 0) {
                std::perror("bench_sender: pipe");
                return 1;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                close(fd[0]);
                const std::string row = run(cases[started], tape, stall_us, every_us) + "\n";
                if (write(fd[1], row.data(), row.size()) != static_cast<ssize_t>(row.size()))
                    _exit(1);
                _exit(0);
            }
            close(fd[1]);
            pipes[started] = fd[0];
            children[started] = pid;
            ++started;
            ++running;
        }
        char row[512];
        const ssize_t n = read(pipes[printed], row, sizeof row - 1);
        close(pipes[printed]);
        int status = 0;
        waitpid(children[printed], &status, 0);
        --running;
        if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_sender: case %zu failed\n", printed);
            return 1;
        }
        row[n] = '\0';
        std::fputs(row, stdout);
        std::fflush(stdout);
        ++printed;
    }
    return 0;
}
