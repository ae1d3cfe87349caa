// key_waiting with no key waiting, on a pseudo-terminal and on a pipe, beside one
// trivial system call. Linked with the real platform and the test double of
// libieee1284, so that no real port is touched.
#include <pty.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench.h"
#include "link/link.h"

namespace {

constexpr int calls = 2000000;

double ns_per_key_poll()
{
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        int keys = 0;
        for (int i = 0; i < calls; ++i)
            keys += key_waiting();
        best = std::min(best, seconds_since(t));
        if (keys != 0)
            std::printf("a key was reported where none was waiting\n");
    }
    return best * 1e9 / calls;
}

} // namespace

int main()
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    dup2(slave, STDIN_FILENO);
    write_data(0xFF); // the platform's set-up: the (simulated) port, the terminal
    const double on_pty = ns_per_key_poll();

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return 1;
    dup2(pipe_fds[0], STDIN_FILENO);
    const double on_pipe = ns_per_key_poll();

    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            syscall(SYS_getppid);
        best = std::min(best, seconds_since(t));
    }
    const double yardstick = best * 1e9 / calls;
    std::printf("2. key_waiting, no key: %.0f ns/call on a pseudo-terminal, %.0f ns/call on a pipe; "
                "getppid(2): %.0f ns; ratios %.2f and %.2f\n",
                on_pty, on_pipe, yardstick, on_pty / yardstick, on_pipe / yardstick);
    return 0;
}
