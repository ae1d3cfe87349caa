#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern std::atomic<std::uint8_t> shared_status;
extern std::atomic<std::uint8_t> shared_data;
extern std::atomic<std::uint32_t> shared_acks; // acknowledges so far: the latched edge

// The width of each acknowledge's low phase in ns, by acknowledge, when set.
extern std::uint32_t* ack_widths;
extern std::size_t ack_widths_size;
// What one clock read, as write_data makes them, costs (ns): a part of every width.
double clock_read_ns();
