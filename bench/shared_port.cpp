// The port as shared memory between the receiver's thread and a sender thread on
// another core: the status register the sender drives, the data register the receiver
// drives. The keyboard is the real one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "link/link.h"
#include "shared_port.h"

std::atomic<std::uint8_t> shared_status{0x00};
std::atomic<std::uint8_t> shared_data{0xFF};
std::atomic<std::uint32_t> shared_acks{0};
std::uint32_t* ack_widths;
std::size_t ack_widths_size;

namespace {
std::chrono::steady_clock::time_point low_since;
} // namespace

// The acknowledge is latched, as the Oric's CA1 latches an edge: a pulse shorter than
// the sender's polling is never lost. The low phase is timed from just after the
// falling edge to just before the rising one.
void write_data(std::uint8_t value)
{
    if (value == 0x00) {
        shared_data.store(value, std::memory_order_release);
        shared_acks.store(shared_acks.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        low_since = std::chrono::steady_clock::now();
        return;
    }
    const std::uint32_t ack = shared_acks.load(std::memory_order_relaxed);
    if (ack_widths != nullptr && ack > 0 && ack < ack_widths_size && shared_data.load(std::memory_order_relaxed) == 0x00)
        ack_widths[ack - 1] = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - low_since).count());
    shared_data.store(value, std::memory_order_release);
}

std::uint8_t read_status()
{
    return shared_status.load(std::memory_order_acquire);
}

double clock_read_ns()
{
    std::vector<long> spans(100000);
    for (long& span : spans) {
        const auto a = std::chrono::steady_clock::now();
        span = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
    }
    std::sort(spans.begin(), spans.end());
    return static_cast<double>(spans[spans.size() / 2]);
}
