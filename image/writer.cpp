// The image goes through the shared accumulator a captured byte at a time (its eight
// pulses, from a table) and reaches image_file in blocks: one fwrite per block rather
// than a call per byte. The bytes are the same as pulse by pulse.
#include "control/control.h"
#include "image/image.h"

namespace {

std::uint8_t block[4096];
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
            const bool one = (byte & weight) != 0;
            run.bits = (run.bits << (one ? 2 : 3)) | (one ? 0x2u : 0x4u);
            run.length += one ? 2 : 3;
        }
        runs.of[byte] = run;
    }
    return runs;
}

constexpr pulse_runs runs = make_runs();

// Pushes the run's bits, as that many pushes of one bit would: each completed byte is
// the last eight bits pushed, and bit_acc is left as the last eight.
void put_image_run(const pulse_run& run)
{
    const std::uint32_t acc = (static_cast<std::uint32_t>(bit_acc) << run.length) | run.bits;
    int count = bit_count + run.length;
    while (count >= 8) {
        count -= 8;
        put_image_byte(static_cast<std::uint8_t>(acc >> count));
    }
    bit_acc = static_cast<std::uint8_t>(acc);
    bit_count = count;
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

void write_image()
{
    for (std::uint32_t i = 0; i < capture_length; ++i)
        put_image_run(runs.of[capture_buffer[i]]);
    pad_image();
}
