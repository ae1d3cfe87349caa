#include "control/control.h"
#include "image/image.h"

void put_image_bit(int bit)
{
    if (push_bit(static_cast<unsigned>(bit)))
        std::fputc(bit_acc, image_file);
}

void emit_pulse(int bit)
{
    put_image_bit(1);
    put_image_bit(0);
    if (bit == 0)
        put_image_bit(0);
}

void pad_image()
{
    while (bit_count != 0)
        put_image_bit(1);
}

void write_image()
{
    for (std::uint32_t i = 0; i < capture_length; ++i)
        for (unsigned weight = 0x80; weight != 0; weight >>= 1)
            emit_pulse(captured_byte(i) & weight);
    pad_image();
}
