/*
 * Builds an undamaged tape as a list of waves, then damages that list in place. make_tape must
 * come first: it fills the waves, the marks and bit_wave, the table from tape bit to wave that
 * wave_of searches. The damage functions change `waves` alone, so once one of them inserts or
 * removes waves, marks and bit_wave still give the undamaged places. The last functions work on
 * bare waves or a packed image and need no wave_tape.
 */
#include "tape_damage.h"

#include "image/packed.h"

namespace {

// The marks are worked out with this number, not read back from the bits, so lay_out_file has to
// write exactly as many per byte.
constexpr std::size_t bits_per_byte = 13; // start, 8 data, parity, 3 stop

} // namespace

wave_tape make_tape(const std::vector<tap_file>& files, tape_format format, const tape_layout& layout)
{
    wave_tape t;
    t.format = format;
    t.files = files;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(layout.lead_in_bits), 1);
    std::vector<std::size_t> byte_marks; // tape bit of each file's parts, filled below
    for (const tap_file& f : files) {
        file_marks m; // in tape bits for now
        // Taken before lay_out_file appends the file, while the size is still the file's first
        // bit. With the leader at bit 100 and 4 leader bytes, last_sync is 139, dollar 152, header
        // 165 and name 282.
        m.leader = bits.size();
        m.last_sync = m.leader + (static_cast<std::size_t>(layout.leader_bytes) - 1) * bits_per_byte;
        m.dollar = m.leader + static_cast<std::size_t>(layout.leader_bytes) * bits_per_byte;
        m.header = m.dollar + bits_per_byte;
        m.name = m.header + 9 * bits_per_byte;
        m.name_end = m.name + f.name.size() * bits_per_byte;
        m.gap = m.name_end + bits_per_byte;
        // The gap is counted in bits, not bytes, so wave_of should count from a mark on the same
        // side of it.
        m.data = m.gap + static_cast<std::size_t>(layout.gap_bits);
        m.data_end = m.data + f.data.size() * bits_per_byte;
        lay_out_file(f, layout, bits);
        t.marks.push_back(m);
    }
    t.bit_wave.reserve(bits.size() + 1);
    std::size_t wave = 0;
    for (const std::uint8_t b : bits) {
        t.bit_wave.push_back(wave);
        // On a slow tape the bits 1, 0, 1 give bit_wave 0, 8, 12, 20. These widths must match what
        // tape_to_waves lays down.
        wave += format == tape_format::fast ? 1 : (b ? 8 : 4);
    }
    t.bit_wave.push_back(wave);
    for (file_marks& m : t.marks)
        for (std::size_t* p : {&m.leader, &m.last_sync, &m.dollar, &m.header, &m.name, &m.name_end, &m.gap, &m.data,
                               &m.data_end})
            *p = t.bit_wave[*p];
    tape_to_waves(bits, format, t.waves);
    return t;
}

std::size_t wave_tape::wave_of(std::size_t byte_start, std::size_t index, int bit) const
{
    // byte_start is a wave; find its tape bit, then count whole bytes and bits on.
    std::size_t lo = 0, hi = bit_wave.size() - 1;
    // Finds the first tape bit starting at or after byte_start; bit_wave rises strictly, so a mark
    // finds its own bit. Nothing checks the range: the byte asked for must lie on the tape.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (bit_wave[mid] < byte_start)
            lo = mid + 1;
        else
            hi = mid;
    }
    return bit_wave[lo + index * bits_per_byte + static_cast<std::size_t>(bit)];
}

void flip_wave(wave_tape& t, std::size_t wave)
{
    if (wave < t.waves.size())
        t.waves[wave] ^= 1;
}

void drop_waves(wave_tape& t, std::size_t wave, std::size_t count)
{
    if (wave >= t.waves.size())
        return;
    const std::size_t end = std::min(t.waves.size(), wave + count);
    t.waves.erase(t.waves.begin() + static_cast<long>(wave), t.waves.begin() + static_cast<long>(end));
    // Later waves move up by count - 1: 5 waves dropped shift the rest by 4.
    t.waves.insert(t.waves.begin() + static_cast<long>(wave), 0);
}

void noise_waves(wave_tape& t, std::size_t wave, std::size_t count, std::mt19937_64& rng)
{
    for (std::size_t i = wave; i < t.waves.size() && i < wave + count; ++i)
        t.waves[i] = static_cast<std::uint8_t>(rng() & 1);
}

void noise_before(wave_tape& t, std::size_t count, std::mt19937_64& rng)
{
    std::vector<std::uint8_t> hiss(count);
    for (std::uint8_t& w : hiss)
        w = static_cast<std::uint8_t>(rng() & 1);
    t.waves.insert(t.waves.begin(), hiss.begin(), hiss.end());
}

void miss_edges_at_random(wave_tape& t, double rate, std::mt19937_64& rng)
{
    std::geometric_distribution<std::size_t> next(rate);
    std::vector<std::uint8_t> out;
    out.reserve(t.waves.size());
    std::size_t at = next(rng);
    for (std::size_t i = 0; i < t.waves.size(); ++i) {
        if (i == at && i + 1 < t.waves.size()) { // the edge after wave i is missed
            out.push_back(0);                     // 416 or 624 us and more: long
            ++i;
            // `i` is already on the second wave of the merged pair, so the next miss begins after
            // it at the earliest.
            at = i + 1 + next(rng);
            continue;
        }
        out.push_back(t.waves[i]);
    }
    t.waves = std::move(out);
}

void add_edges_at_random(wave_tape& t, double rate, std::mt19937_64& rng)
{
    std::geometric_distribution<std::size_t> next(rate);
    std::vector<std::uint8_t> out;
    out.reserve(t.waves.size() + t.waves.size() / 100);
    std::size_t at = next(rng);
    for (std::size_t i = 0; i < t.waves.size(); ++i) {
        if (i == at) { // both halves of a split wave are shorter than the threshold
            out.push_back(1);
            out.push_back(1);
            at = i + 1 + next(rng);
            continue;
        }
        out.push_back(t.waves[i]);
    }
    t.waves = std::move(out);
}

void pause_before(wave_tape& t, std::size_t wave)
{
    // A `wave` equal to the size is allowed and puts the pause at the end.
    if (wave <= t.waves.size())
        t.waves.insert(t.waves.begin() + static_cast<long>(wave), 0);
}

std::vector<std::size_t> flip_at_random(wave_tape& t, double rate, std::mt19937_64& rng)
{
    // The distance to the next flip is geometric: one draw per flip, not per wave.
    std::geometric_distribution<std::size_t> next(rate);
    std::vector<std::size_t> flipped;
    // The 1 added keeps a wave from being flipped twice: draws of 2, 0, 3 flip waves 2, 3, 7.
    for (std::size_t at = next(rng); at < t.waves.size(); at += 1 + next(rng)) {
        t.waves[at] ^= 1;
        flipped.push_back(at);
    }
    return flipped;
}

void start_late(wave_tape& t, std::size_t count)
{
    count = std::min(count, t.waves.size());
    t.waves.erase(t.waves.begin(), t.waves.begin() + static_cast<long>(count));
}

void invert_signal(wave_tape& t)
{
    // Half waves in microseconds: every high half is 208 us but a slow long wave's; a
    // long wave's low half is 416 us. The ROM's threshold is about 512 us.
    const bool slow = t.format == tape_format::slow;
    auto high = [&](std::uint8_t w) { return w == 0 && slow ? 416 : 208; };
    auto low = [&](std::uint8_t w) { return w == 0 ? 416 : 208; };
    std::vector<std::uint8_t> out(t.waves.size());
    // Only a slow tape changes: a short wave before a long one turns long (208 + 416 = 624), so 1,
    // 1, 0, 1 becomes 1, 0, 0, 1. The last wave has no successor and is kept.
    for (std::size_t i = 0; i + 1 < t.waves.size(); ++i)
        out[i] = low(t.waves[i]) + high(t.waves[i + 1]) > 512 ? 0 : 1;
    if (!t.waves.empty())
        out.back() = t.waves.back();
    t.waves = std::move(out);
}

std::vector<std::uint8_t> pulse_image(const std::vector<std::uint8_t>& waves)
{
    return pack_waves(waves, 1);
}

void flip_image_bit(std::vector<std::uint8_t>& image, std::uint64_t bit)
{
    // Bit 10 is mask 0x20 of byte 1.
    if (bit / 8 < image.size())
        image[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
}

std::uint64_t image_bit_of_wave(const std::vector<std::uint8_t>& waves, std::size_t wave)
{
    std::uint64_t bit = 0;
    for (std::size_t i = 0; i < wave; ++i)
        bit += pulse_length(waves[i]);
    return bit;
}

void frame_byte(std::uint8_t byte, std::vector<std::uint8_t>& waves)
{
    waves.push_back(0);
    for (int k = 0; k < 8; ++k)
        waves.push_back((byte >> k) & 1);
    // The builtin gives 1 for an odd count of ones, hence the negation: 0x24 has two ones and gets
    // parity bit 1.
    waves.push_back(!__builtin_parity(byte));
    waves.insert(waves.end(), 3, 1);
}
