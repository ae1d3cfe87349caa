// What the benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

extern std::uint64_t bench_status_reads;

// The steady clock is monotonic, so setting the system's time cannot distort a measurement.
inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
