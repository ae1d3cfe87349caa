// The PC's port and keyboard, straight: one OUT, one IN, and the BIOS keyboard buffer.
#include <csignal>

#include "control/control.h"
#include "link/link.h"

void write_data(std::uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "d"(static_cast<std::uint16_t>(0x378)));
}

std::uint8_t read_status()
{
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(static_cast<std::uint16_t>(0x379)));
    return value;
}

namespace {

// The keystroke at the head of the BIOS buffer, asked without taking it: INT 16h
// AH=11h where the BIOS knows the enhanced keyboard (AH=01h there does not report F11,
// F12 and the other keys it added, and may drop them), AH=01h elsewhere. -1 when none
// is waiting.
long peek_key()
{
    std::uint8_t flags;
    asm volatile("movw $0x40, %%ax\n\t"
                 "movw %%ax, %%fs\n\t"
                 "movb %%fs:0x96, %0"
                 : "=r"(flags)
                 :
                 : "eax");
    std::uint32_t ax = (flags & 0x10) != 0 ? 0x1100 : 0x0100;
    bool none;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : : "memory");
    return none ? -1 : static_cast<long>(ax & 0xFFFF);
}

// Out of line, so that the poll with no key waiting stays a few instructions.
[[gnu::noinline]] bool key_in_buffer()
{
    const long key = peek_key();
    if (key < 0)
        return false;
    // Ctrl-C (ASCII 03h) or Ctrl-Break (0000h): DOS is not called during the capture,
    // so it cannot see them. They end the capture as on Linux: what came is written,
    // then the program ends as by SIGINT (errorlevel 130).
    if ((key & 0xFF) == 0x03 || key == 0)
        stop_signal = SIGINT;
    return true;
}

} // namespace

bool key_waiting()
{
    // Head and tail of the BIOS keyboard buffer (0040:001A, 0040:001C): equal while no
    // keystroke waits, which is nearly every time.
    bool empty;
    asm volatile("movw $0x40, %%ax\n\t"
                 "movw %%ax, %%fs\n\t"
                 "movw %%fs:0x1a, %%ax\n\t"
                 "cmpw %%fs:0x1c, %%ax"
                 : "=@ccz"(empty)
                 :
                 : "eax");
    return !empty && key_in_buffer();
}
