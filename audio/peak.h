// The loudest of a run of samples, and whether any is no sound (NaN, Inf). In lanes, in
// locals: one maximum a sample on a chain would wait for the one before; the lanes run
// side by side.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

constexpr std::size_t peak_lanes = 8;

// Of samples with no NaN among them.
inline float loudest(const float* samples, std::size_t n)
{
    float lane[peak_lanes] = {};
    std::size_t i = 0;
    for (; i + peak_lanes <= n; i += peak_lanes)
        for (std::size_t k = 0; k < peak_lanes; ++k) {
            // Written as the processor's maximum takes its operands, so that it vectorises.
            const float kept = lane[k], a = std::fabs(samples[i + k]);
            lane[k] = kept > a ? kept : a;
        }
    for (; i < n; ++i)
        lane[0] = std::max(lane[0], std::fabs(samples[i]));
    return *std::max_element(lane, lane + peak_lanes);
}

// x - x is 0 for a sample, NaN for NaN and Inf.
inline bool any_bad(const float* samples, std::size_t n)
{
    float lane[peak_lanes] = {};
    std::size_t i = 0;
    for (; i + peak_lanes <= n; i += peak_lanes)
        for (std::size_t k = 0; k < peak_lanes; ++k)
            lane[k] += samples[i + k] - samples[i + k];
    for (; i < n; ++i)
        lane[0] += samples[i] - samples[i];
    bool bad = false;
    for (const float l : lane)
        bad |= l != 0; // NaN too
    return bad;
}
