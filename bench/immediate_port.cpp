// A sender that answers every access at once, so that what is measured is the
// receiver's own work: each bit is asserted with its data, held until the
// acknowledge, and released at the idle write.
#include <cstdint>

#include "bench.h"
#include "link/link.h"

namespace {
std::uint64_t noise = 0x9E3779B97F4A7C15ull;
std::uint8_t asserted = 0x80;
bool released = false;
} // namespace

std::uint64_t bench_status_reads;

void write_data(std::uint8_t value)
{
    if (value == 0x00) { // the next bit, from a xorshift
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        asserted = static_cast<std::uint8_t>(0x80 | ((noise & 1) << 3));
        released = true;
    }
}

std::uint8_t read_status()
{
    ++bench_status_reads;
    if (released) {
        released = false;
        return 0x00;
    }
    return asserted;
}

bool key_waiting()
{
    return false;
}
