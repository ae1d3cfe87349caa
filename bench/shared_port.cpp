// The port as shared memory between the receiver's thread and a sender
// thread on another core: the status register the sender drives, the data register
// the receiver drives.
#include <atomic>
#include <cstdint>

#include "link/link.h"
#include "shared_port.h"

std::atomic<std::uint8_t> shared_status{0x00};
std::atomic<std::uint8_t> shared_data{0xFF};
std::atomic<bool> shared_key{false};
std::atomic<std::uint32_t> shared_acks{0};

// The acknowledge is latched, as the Oric's CA1 latches an edge: a pulse shorter than
// the sender's polling is never lost.
void write_data(std::uint8_t value)
{
    shared_data.store(value, std::memory_order_release);
    if (value == 0x00)
        shared_acks.store(shared_acks.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

std::uint8_t read_status()
{
    return shared_status.load(std::memory_order_acquire);
}

bool key_waiting()
{
    return shared_key.load(std::memory_order_acquire);
}
