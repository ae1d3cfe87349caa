#include "tape/decoder/slow_bits.h"

#include <algorithm>
#include <cmath>

#include "image/pulses.h"
#include "tape/decoder/files.h"

namespace decoder {

void slow_bits::waves(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n)
{
    const std::uint64_t base = waves_seen;
    waves_seen += n;
    if (!clock->nominal_positions) {
        placed_waves.resize(history);
        for (std::size_t k = 0; k < n; ++k) {
            placed_waves[(base + k) & (history - 1)] = {nominal_seen, offsets[k]};
            nominal_seen += pulse_length(flags[k] & 1); // 2 a wave, and 1 more a long one
        }
    }
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        std::uint64_t values = 0, bad = 0;
        for (unsigned k = 0; k < 64; k += 8) {
            const std::uint64_t w = load8(flags + i + k);
            values |= std::uint64_t{low_bits8(w)} << k;
            bad |= std::uint64_t{low_bits8(w >> 1)} << k;
        }
        // Bit k set: wave k differs from the one before it.
        const std::uint64_t changes = (values ^ (values << 1)) & ~std::uint64_t{1};
        const int ones = ones_in(values);
        // Runs no slow bit makes: short waves fewer than six, long ones fewer than three.
        const std::uint64_t z = ~values;
        const std::uint64_t one_starts = values & ~(values << 1), zero_starts = z & ~(z << 1);
        const std::uint64_t six_ones = values & values >> 1 & values >> 2 & values >> 3 & values >> 4 & values >> 5;
        const std::uint64_t three_zeros = z & z >> 1 & z >> 2;
        // (Runs cut by the block's edges do not count; a flipped wave makes two.)
        const int odd_runs = ones_in(one_starts & ~six_ones & (~std::uint64_t{0} >> 6) & ~std::uint64_t{1}) +
                             ones_in(zero_starts & ~three_zeros & (~std::uint64_t{0} >> 3) & ~std::uint64_t{1});
        // Near a slow signal (the reader lags behind these waves) or inside a slow file
        // only what is beyond any reading is given up.
        if (odd_runs <= 1 && ones_in(changes) >= 4)
            slow_nearby = 256;
        else if (slow_nearby > 0)
            --slow_nearby;
        if (odd_runs >= (slow_nearby > 0 || reader->reading() ? 12 : 3)) {
            if (current.length == 0) {
                current.value = static_cast<int>(values & 1);
                current.start = {offsets[i], longs};
                current.first_wave = base + i;
            }
            current.length += 64;
            current.merged = true;
            current.outvoted += 64;
            current.malformed |= bad != 0;
            longs += static_cast<std::uint64_t>(64 - ones);
            latest = offsets[i + 63];
            continue;
        }
        // Run by run: from each change to the next.
        std::uint64_t rest = changes | std::uint64_t{1};
        while (rest != 0) {
            const unsigned a = static_cast<unsigned>(__builtin_ctzll(rest));
            rest &= rest - 1;
            const unsigned b = rest ? static_cast<unsigned>(__builtin_ctzll(rest)) : 64;
            const int value = static_cast<int>((values >> a) & 1);
            if (value != current.value) {
                close();
                current.value = value;
                current.length = 0;
                current.start = {offsets[i + a], longs};
                current.first_wave = base + i + a;
                current.merged = false;
                current.malformed = false;
                current.outvoted = 0;
            }
            const std::uint64_t span = b == 64 ? ~std::uint64_t{0} << a : ((std::uint64_t{1} << b) - 1) & (~std::uint64_t{0} << a);
            current.length += b - a;
            current.malformed |= (bad & span) != 0;
            if (value == 0)
                longs += b - a;
        }
        latest = offsets[i + 63];
    }
    for (; i < n; ++i)
        wave(flags[i] & 1, offsets[i], (flags[i] & bit_malformed) != 0, base + i);
}

void slow_bits::wave(int bit, std::uint64_t offset, bool malformed, std::uint64_t number)
{
    if (bit != current.value) {
        close();
        current.value = bit;
        current.length = 0;
        current.start = {offset, longs};
        current.first_wave = number;
        current.merged = false;
        current.malformed = false;
        current.outvoted = 0;
    }
    ++current.length;
    current.malformed |= malformed;
    latest = offset;
    longs += bit == 0;
}

std::uint64_t slow_bits::error(std::uint64_t length, int value)
{
    const std::uint64_t unit = value == 1 ? 8 : 4, rest = length % unit;
    return std::min(rest, unit - rest);
}

void slow_bits::join(int i)
{
    queue[i].length += queue[i + 1].length + queue[i + 2].length;
    queue[i].merged = true;
    queue[i].malformed |= queue[i + 1].malformed || queue[i + 2].malformed;
    queue[i].outvoted += queue[i + 1].length + queue[i + 1].outvoted + queue[i + 2].outvoted;
    for (int k = i + 1; k + 2 < queued; ++k)
        queue[k] = queue[k + 2];
    queued -= 2;
}

void slow_bits::close()
{
    if (current.length == 0)
        return;
    queue[queued++] = current;
    for (bool joined = true; joined;) {
        joined = false;
        // A short run between two whole ones of the other kind: a wave read wrong.
        if (queued >= 3 && noise(queue[1]) && !noise(queue[2]) && queue[0].value == queue[2].value) {
            join(0);
            joined = true;
        } else if (queued == 4 && noise(queue[1]) && noise(queue[2]) && !noise(queue[3]) &&
                   queue[0].value == queue[2].value) {
            // Two short runs side by side: the one whose joining leaves whole bits.
            const std::uint64_t left = error(queue[0].length + queue[1].length + queue[2].length, queue[0].value) +
                                       error(queue[3].length, queue[3].value);
            const std::uint64_t right = error(queue[0].length, queue[0].value) +
                                        error(queue[1].length + queue[2].length + queue[3].length, queue[1].value);
            join(left <= right ? 0 : 1);
            joined = true;
        }
    }
    // What can no longer be joined goes on.
    while (queued >= 2 && (!noise(queue[1]) || queued == 4)) {
        emit(queue[0]);
        for (int k = 0; k + 1 < queued; ++k)
            queue[k] = queue[k + 1];
        --queued;
    }
}

void slow_bits::emit(const run& r, bool last)
{
    const std::uint64_t unit = r.value == 1 ? 8 : 4;
    const std::uint64_t rest = r.length % unit;
    if (!r.merged) {
        if (rest == 0)
            polarity = std::max(polarity - 1, -6);
        else if (rest == (r.value == 1 ? 7u : 1u))
            polarity = std::min(polarity + 1, 6);
    }
    std::uint64_t length = r.length;
    if (polarity > 0)
        length = r.value == 1 ? length + 1 : length - 1;
    const std::uint64_t n = last ? (length + unit - 1) / unit : (length + unit / 2) / unit;
    const std::uint64_t off = length > n * unit ? length - n * unit : n * unit - length;
    std::uint8_t flags = static_cast<std::uint8_t>(r.value);
    if (r.malformed)
        flags |= bit_malformed;
    if (last || (r.value == 1 && n >= period))
        ; // nothing after it to judge it by; or a silence, whose length frames nothing
    else if (off + r.outvoted == 1)
        flags |= bit_outvoted; // one wave read wrong, and the rest outvote it
    else if (off != 0 || r.outvoted != 0 || n == 0)
        flags |= bit_doubtful;
    if (n == 0) {
        pending_doubt = true;
        return;
    }
    if (pending_doubt)
        flags |= bit_doubtful;
    pending_doubt = false;
    const std::uint64_t step = unit * pulse_length(static_cast<unsigned>(r.value == 1));
    const std::uint64_t longs_step = r.value == 1 ? 0 : unit;
    if (clock->nominal_positions) {
        reader->push_run(flags, n, r.start.image_bit, step, latest, r.start.longs, longs_step, longs);
        return;
    }
    // The run's place in an image: a short wave spans 2 there, a long one 3.
    const std::uint64_t first_nominal = 2 * r.first_wave + r.start.longs;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = position_of(first_nominal + i * step, r.first_wave);
        reader->push_run(flags, 1, at, 0, at, r.start.longs + i * longs_step, 0, longs);
    }
}

// The position at this place in an image, between the two waves around it, searched
// from wave `from_wave` on (or the oldest one kept).
std::uint64_t slow_bits::position_of(std::uint64_t nominal, std::uint64_t from_wave) const
{
    std::uint64_t low = std::max(from_wave, waves_seen > history ? waves_seen - history : 0);
    std::uint64_t high = waves_seen; // the first wave whose place is past `nominal`
    auto at = [&](std::uint64_t number) -> const placed& { return placed_waves[number & (history - 1)]; };
    if (low >= high || nominal < at(low).nominal)
        return low < high ? at(low).position : latest;
    while (high - low > 1) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (at(mid).nominal <= nominal)
            low = mid;
        else
            high = mid;
    }
    const placed& a = at(low);
    if (low + 1 >= waves_seen)
        return a.position;
    const placed& b = at(low + 1);
    const double part = static_cast<double>(nominal - a.nominal) / static_cast<double>(b.nominal - a.nominal);
    return a.position + static_cast<std::uint64_t>(std::llround(part * static_cast<double>(b.position - a.position)));
}

void slow_bits::finish()
{
    close();
    current.length = 0;
    for (int i = 0; i < queued; ++i)
        emit(queue[i], i + 1 == queued);
    queued = 0;
}

} // namespace decoder
