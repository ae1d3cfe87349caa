// The real key_waiting: what it costs with no key waiting, on a pseudo-terminal and on
// a pipe, beside one trivial system call; and how soon a key shows once typed. Each
// measure runs in a process of its own, whose standard input is set up before the
// keyboard starts. The port is never used; the real platform and the test double of
// libieee1284 are linked in only to complete the program.
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "link/keyboard_linux.h"
#include "link/link.h"

namespace {

constexpr int calls = 20000000;
constexpr int key_trials = 200;

enum class input { terminal, pipe };

[[noreturn]] void fail(const char* what)
{
    std::printf("2. key_waiting: failed, %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A standard input of that kind, in this process; the fd through which to type.
int give_input(input kind)
{
    int typing = -1, reading = -1;
    if (kind == input::terminal) {
        if (openpty(&typing, &reading, nullptr, nullptr, nullptr) != 0)
            fail("openpty");
    } else {
        int fds[2];
        if (pipe(fds) != 0)
            fail("pipe");
        reading = fds[0];
        typing = fds[1];
    }
    dup2(reading, STDIN_FILENO);
    close(reading);
    return typing;
}

// Runs `measure` in a child with a fresh keyboard; it writes one double back.
template <typename F>
double in_child(F measure)
{
    int result[2];
    if (pipe(result) != 0)
        fail("pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        const double value = measure();
        _exit(write(result[1], &value, sizeof value) == sizeof value ? 0 : 1);
    }
    close(result[1]);
    double value = -1;
    const bool got = read(result[0], &value, sizeof value) == sizeof value;
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("2. key_waiting: failed, a measuring process ended with status %d\n", status);
        std::exit(1);
    }
    return value;
}

double ns_per_check(input kind)
{
    return in_child([kind] {
        const int typing = give_input(kind);
        start_keyboard();
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto t = std::chrono::steady_clock::now();
            int keys = 0;
            for (int i = 0; i < calls; ++i)
                keys += key_waiting();
            best = std::min(best, seconds_since(t));
            if (keys != 0)
                return -1.0;
        }
        close(typing);
        return best * 1e9 / calls;
    });
}

bool input_polled()
{
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return poll(&in, 1, 0) > 0;
}

// From the write of a key to the first key_waiting that reports it (or, for the
// yardstick, the first poll(2) that does), in microseconds.
double key_latency_us(input kind, bool by_poll)
{
    return in_child([kind, by_poll] {
        const int typing = give_input(kind);
        start_keyboard();
        int ready[2];
        if (pipe(ready) != 0)
            return -1.0;
        const pid_t typist = fork();
        if (typist == 0) { // waits until the checking starts, then types and says when
            char c;
            if (read(ready[0], &c, 1) != 1)
                _exit(1);
            usleep(1000);
            const auto t0 = std::chrono::steady_clock::now().time_since_epoch().count();
            if (write(typing, "k", 1) != 1 || write(ready[1], &t0, sizeof t0) != sizeof t0)
                _exit(1);
            _exit(0);
        }
        if (write(ready[1], "g", 1) != 1)
            return -1.0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!(by_poll ? input_polled() : key_waiting()))
            if (std::chrono::steady_clock::now() > deadline)
                return -1.0;
        const auto t1 = std::chrono::steady_clock::now().time_since_epoch().count();
        waitpid(typist, nullptr, 0);
        decltype(std::chrono::steady_clock::now().time_since_epoch().count()) t0 = 0;
        if (read(ready[0], &t0, sizeof t0) != sizeof t0)
            return -1.0;
        return static_cast<double>(t1 - t0) / 1e3;
    });
}

void latency_row(input kind, const char* what)
{
    std::vector<double> us[2];
    for (int i = 0; i < key_trials; ++i)
        for (const bool by_poll : {false, true}) {
            const double v = key_latency_us(kind, by_poll);
            if (v < 0) {
                std::printf("2. key_waiting: failed, a key on %s was not seen within 2 s\n", what);
                std::exit(1);
            }
            us[by_poll].push_back(v);
        }
    for (std::vector<double>& v : us)
        std::sort(v.begin(), v.end());
    auto at = [](const std::vector<double>& v, double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    std::printf("   a key on %s, %d trials: seen after median %.0f us, 99%% %.0f us, max %.0f us (goal under 1000 us); "
                "by a poll(2) loop: median %.0f us, 99%% %.0f us, max %.0f us\n",
                what, key_trials, at(us[0], 0.5), at(us[0], 0.99), us[0].back(), at(us[1], 0.5), at(us[1], 0.99),
                us[1].back());
}

} // namespace

int main()
{
    const double on_pty = ns_per_check(input::terminal);
    const double on_pipe = ns_per_check(input::pipe);
    if (on_pty < 0 || on_pipe < 0) {
        std::printf("2. key_waiting: failed, a key was reported where none was waiting\n");
        return 1;
    }
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        for (int i = 0; i < calls / 10; ++i)
            syscall(SYS_getppid);
        best = std::min(best, seconds_since(t));
    }
    const double yardstick = best * 1e9 / (calls / 10);
    std::printf("2. key_waiting, no key, %d checks: %.2f ns on a pseudo-terminal, %.2f ns on a pipe; one "
                "getppid(2): %.0f ns (goal: no system call, a few ns)\n",
                calls, on_pty, on_pipe, yardstick);
    latency_row(input::terminal, "a pseudo-terminal");
    latency_row(input::pipe, "a pipe");
    return 0;
}
