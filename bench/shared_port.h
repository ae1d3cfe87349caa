#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::uint8_t> shared_status;
extern std::atomic<std::uint8_t> shared_data;
extern std::atomic<bool> shared_key;
extern std::atomic<std::uint32_t> shared_acks; // acknowledges so far: the latched edge
