#include "control/control.h"
#include "link/link.h"

const char* port_error;

void line_idle()
{
    write_data(0xFF);
}

void line_ack()
{
    write_data(0x00);
}

static bool clock_asserted(std::uint8_t status)
{
    return (status & status_clock) != 0;
}

static void store_captured_bit(unsigned bit)
{
    if (push_bit(bit))
        store_captured_byte(bit_acc);
}

void receive_bits()
{
    for (;;) {
        if (!clock_asserted(read_status())) {
            if (port_error != nullptr || key_waiting())
                return;
            continue;
        }
        const std::uint8_t sample = read_status();
        if (port_error != nullptr)
            return;
        line_ack();
        store_captured_bit((sample >> status_data_shift) & 1);
        line_idle();
        settle_capture();
        // A full buffer ends the capture here: the next clock is never acknowledged,
        // so the sender knows nothing more was taken.
        if (capture_length == capture_capacity)
            return;
        // A key also ends a clock that is never released; the bit taken stays.
        while (clock_asserted(read_status())) {
            if (key_waiting())
                return;
        }
    }
}

void pad_capture()
{
    while (bit_count != 0)
        store_captured_bit(1);
}
