// The image goes through the shared accumulator a captured byte at a time (its eight
// pulses, from a table) and reaches image_file in blocks: one fwrite per block rather
// than a call per byte. The bytes are the same as pulse by pulse.
#include "control/control.h"
#include "image/image.h"
#include "image/pulses.h"

namespace {

std::uint8_t block[16384];
unsigned block_used;

void flush_block()
{
    if (block_used != 0)
        std::fwrite(block, 1, block_used, image_file);
    block_used = 0;
}

void put_image_byte(std::uint8_t byte)
{
    block[block_used++] = byte;
    if (block_used == sizeof block)
        flush_block();
}

// A captured byte's eight pulses as one run of bits, the first in the most
// significant place: 16 bits, and one more for each 0 bit.
struct pulse_run {
    std::uint32_t bits;
    int length;
};

struct pulse_runs {
    pulse_run of[256];
};

constexpr pulse_runs make_runs()
{
    pulse_runs runs{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        pulse_run run{0, 0};
        for (unsigned weight = 0x80; weight != 0; weight >>= 1) {
            const unsigned one = (byte & weight) != 0;
            run.bits = (run.bits << pulse_length(one)) | pulse_bits(one);
            run.length += static_cast<int>(pulse_length(one));
        }
        runs.of[byte] = run;
    }
    return runs;
}

constexpr pulse_runs runs = make_runs();

} // namespace

void put_image_bit(int bit)
{
    if (push_bit(static_cast<unsigned>(bit)))
        put_image_byte(bit_acc);
}

void emit_pulse(int bit)
{
    const unsigned wave = bit != 0;
    for (unsigned k = pulse_length(wave); k-- > 0;)
        put_image_bit(static_cast<int>((pulse_bits(wave) >> k) & 1));
}

// Completes the last byte, and hands what is left of the block to image_file.
void pad_image()
{
    while (bit_count != 0)
        put_image_bit(1);
    flush_block();
}

// The walk keeps the shared accumulator in locals while it runs, wide enough for the
// runs of two captured bytes (up to 48 bits) to go in whole; the bits above the last
// eight pushed are never used. It puts the accumulator back at the end: each byte
// written is the last eight bits pushed, as with one bit at a time, and bit_acc and
// bit_count end as they would.
void write_image()
{
    std::uint64_t acc = bit_acc;
    int count = bit_count;
    unsigned used = block_used;
    const std::uint32_t length = capture_length;
    std::uint32_t i = 0;
    for (; i < length; i += 2) {
        const pulse_run first = runs.of[captured_byte(i)];
        const pulse_run second = i + 1 < length ? runs.of[captured_byte(i + 1)] : pulse_run{0, 0};
        const int pair_length = first.length + second.length;
        acc = (acc << pair_length) | (static_cast<std::uint64_t>(first.bits) << second.length) | second.bits;
        count += pair_length;         // 16 to 55 bits pending
        const int whole = count >> 3; // so two to six bytes are complete
        count &= 7;
        if (used + 8 > sizeof block) {
            block_used = used;
            flush_block();
            used = 0;
        }
        // The complete bytes at the top of a word, stored as eight (compilers make
        // that one store); those not yet complete are overwritten by the next runs.
        const std::uint64_t done = (acc >> count) << (64 - 8 * whole);
        std::uint8_t* to = block + used;
        to[0] = static_cast<std::uint8_t>(done >> 56);
        to[1] = static_cast<std::uint8_t>(done >> 48);
        to[2] = static_cast<std::uint8_t>(done >> 40);
        to[3] = static_cast<std::uint8_t>(done >> 32);
        to[4] = static_cast<std::uint8_t>(done >> 24);
        to[5] = static_cast<std::uint8_t>(done >> 16);
        to[6] = static_cast<std::uint8_t>(done >> 8);
        to[7] = static_cast<std::uint8_t>(done);
        used += static_cast<unsigned>(whole);
    }
    block_used = used;
    bit_acc = static_cast<std::uint8_t>(acc);
    bit_count = count;
    pad_image();
}
