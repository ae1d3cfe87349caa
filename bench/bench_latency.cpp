// Acknowledge latency with a concurrent sender that keeps the real sender's timings: a
// thread on another core puts the data, asserts the clock, waits for the acknowledge
// (giving the clock again after 3000 us without one, its release held 25 us), then
// releases the clock and holds the release 25 us. The real receive_bits answers on this
// thread, with the real key_waiting: standard input is a pipe, and the sender types
// the key into it when it is done. Each case runs in a process of its own.
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench.h"
#include "control/control.h"
#include "link/keyboard_linux.h"
#include "link/link.h"
#include "shared_port.h"

namespace {

constexpr std::size_t bits = 200000;
constexpr auto release_hold = std::chrono::microseconds(25);
constexpr auto ack_timeout = std::chrono::microseconds(3000);

std::size_t retries;
int key_fd = -1;

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % static_cast<int>(std::thread::hardware_concurrency()), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void spin_for(std::chrono::nanoseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

bool acknowledged_since(std::uint32_t acks)
{
    return shared_acks.load(std::memory_order_acquire) != acks;
}

void sender(std::vector<std::uint32_t>& latencies)
{
    pin(1);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < bits; ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::uint8_t data = (noise >> 16) & 1 ? 0x08 : 0x00;
        shared_status.store(data, std::memory_order_release);
        const std::uint32_t acks = shared_acks.load(std::memory_order_acquire);
        const auto t0 = std::chrono::steady_clock::now();
        shared_status.store(0x80 | data, std::memory_order_release);
        // A receiver that missed the last release still waits for it: as the real
        // sender does, release (held 25 us) and assert again, the same bit.
        for (auto retry = t0 + ack_timeout; !acknowledged_since(acks);) {
            if (std::chrono::steady_clock::now() < retry)
                continue;
            shared_status.store(data, std::memory_order_release);
            spin_for(release_hold);
            ++retries;
            if (acknowledged_since(acks))
                break;
            shared_status.store(0x80 | data, std::memory_order_release);
            retry = std::chrono::steady_clock::now() + ack_timeout;
        }
        const auto t1 = std::chrono::steady_clock::now();
        latencies[i] = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        shared_status.store(data, std::memory_order_release); // released as soon as the edge is seen
        spin_for(release_hold);
    }
    if (write(key_fd, "k", 1) != 1)
        std::abort();
}

void print_row(const char* what, std::vector<std::uint32_t>& v, double scale, const char* unit, const char* goal)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))] * scale; };
    std::printf("   %s: median %.0f %s, 99%% %.0f %s, 99.99%% %.0f %s, max %.0f %s (%s)\n", what, at(0.5), unit, at(0.99),
                unit, at(0.9999), unit, v.back() * scale, unit, goal);
}

int run(const char* what, int busy_threads)
{
    int key[2];
    if (pipe(key) != 0)
        return 1;
    dup2(key[0], STDIN_FILENO);
    key_fd = key[1];
    start_keyboard();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < busy_threads; ++i)
        load.emplace_back([&stop] {
            volatile unsigned x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    std::vector<std::uint32_t> latencies(bits), widths(bits + 1);
    ack_widths = widths.data();
    ack_widths_size = widths.size();
    pin(0);
    std::thread s(sender, std::ref(latencies));
    line_idle();
    receive_bits();
    s.join();
    stop.store(true);
    for (std::thread& t : load)
        t.join();
    if (capture_length * 8u + static_cast<unsigned>(bit_count) != bits) {
        std::printf("3. acknowledge latency, %s: failed, %u bits received of %zu\n", what,
                    capture_length * 8u + static_cast<unsigned>(bit_count), bits);
        return 1;
    }
    widths.resize(shared_acks.load());
    std::printf("3. acknowledge, %s, %zu bits (release held 25 us, clock again after 3000 us): %zu retries\n", what,
                bits, retries);
    print_row("latency, clock asserted to acknowledge seen", latencies, 1, "ns",
              "goal: 99.99% under the sender's 3000 us wait, a retry at most once in 10000 bits");
    const double clock_read = clock_read_ns();
    print_row("pulse width, the PC's low phase", widths, 1, "ns", "goal: the recording of one bit, no port access");
    std::printf("   (each width includes one clock read, about %.0f ns)\n", clock_read);
    return 0;
}

int in_child(const char* what, int busy_threads)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = run(what, busy_threads);
        std::fflush(stdout);
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("3. acknowledge latency, %s: failed (status %d)\n", what, status);
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    char what[64];
    std::snprintf(what, sizeof what, "%d busy threads on %d cores", cores, cores);
    return in_child("idle", 0) != 0 || in_child(what, cores) != 0 ? 1 : 0;
}
