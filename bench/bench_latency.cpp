// Acknowledge latency with a real concurrent sender: a thread on another core asserts
// the clock, times until the acknowledge shows, releases, holds the release, and goes
// on; the real receive_bits answers on this thread.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench.h"
#include "control/control.h"
#include "link/link.h"
#include "shared_port.h"

namespace {

constexpr std::size_t bits = 1000000;
std::size_t retries;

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
        // A receiver that was off the core during the release never saw it and waits
        // for it still: as the real sender does, release and assert again.
        for (auto retry = t0 + std::chrono::milliseconds(2); shared_acks.load(std::memory_order_acquire) == acks;) {
            if (std::chrono::steady_clock::now() < retry)
                continue;
            shared_status.store(data, std::memory_order_release);
            spin_for(std::chrono::microseconds(50));
            shared_status.store(0x80 | data, std::memory_order_release);
            ++retries;
            retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        }
        const auto t1 = std::chrono::steady_clock::now();
        latencies[i] = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        while (shared_data.load(std::memory_order_acquire) != 0xFF) {
        }
        shared_status.store(data, std::memory_order_release);
        spin_for(std::chrono::microseconds(2)); // hold the release long enough to be seen, as an Oric would
    }
    shared_key.store(true, std::memory_order_release);
}

void run(const char* what, int busy_threads)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < busy_threads; ++i)
        load.emplace_back([&stop] {
            volatile unsigned x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    capture_length = 0;
    bit_count = 0;
    retries = 0;
    shared_key.store(false);
    shared_status.store(0x00);
    std::vector<std::uint32_t> latencies(bits);
    pin(0);
    std::thread s(sender, std::ref(latencies));
    line_idle();
    receive_bits();
    s.join();
    stop.store(true);
    for (std::thread& t : load)
        t.join();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(bits - 1, static_cast<std::size_t>(q * bits))]; };
    std::printf("3. acknowledge latency, %s, %zu bits: median %u ns, 99%% %u ns, 99.99%% %u ns, max %u ns; "
                "%zu retries after a release the receiver did not see\n",
                what, bits, at(0.5), at(0.99), at(0.9999), latencies.back(), retries);
}

} // namespace

int main()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    run("idle", 0);
    char what[64];
    std::snprintf(what, sizeof what, "%d busy threads on %d cores", cores, cores);
    run(what, cores);
    return 0;
}
