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

} // namespace

void put_image_bit(int bit)
{
    if (push_bit(static_cast<unsigned>(bit)))
        put_image_byte(bit_acc);
}

void emit_pulse(int bit)
{
    put_image_bit(1);
    put_image_bit(0);
    if (bit == 0)
        put_image_bit(0);
}

// Completes the last byte, and hands what is left of the block to image_file.
void pad_image()
{
    while (bit_count != 0)
        put_image_bit(1);
    flush_block();
}

// The walk keeps the shared accumulator in locals while it runs, two captured bytes
// at a time (pack_pulses), and puts it back at the end: each byte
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
        const pulse_run first = pulse_runs_of.of[captured_byte(i)];
        const pulse_run second = i + 1 < length ? pulse_runs_of.of[captured_byte(i + 1)] : pulse_run{0, 0};
        if (used + 8 > sizeof block) {
            block_used = used;
            flush_block();
            used = 0;
        }
        used += pack_pulses(acc, count, first, second, block + used);
    }
    block_used = used;
    bit_acc = static_cast<std::uint8_t>(acc);
    bit_count = count;
    pad_image();
}
