// The DOS platform on its own, under DOSBox: the port through DOSBox's Disney Sound
// Source at 0x378 (status 0x87 after 0x00 is written, 0x07 after 0xFF), and the
// keyboard poll, with INT 16h counted: no BIOS call while the buffer is empty, and the
// key stays. Prints what it finds; the status is the number of failures.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "control/control.h"
#include "dos/runtime/dos.h"
#include "link/link.h"

extern "C" {
void int16_counter();
extern std::uint32_t int16_calls;
extern std::uint32_t bios_int16;
}

namespace {

int failures;

void check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

void set_int16(std::uint32_t handler)
{
    std::uint32_t a = 0x2516, d = handler & 0xFFFF;
    const std::uint16_t segment = static_cast<std::uint16_t>(handler >> 16);
    asm volatile("pushw %%ds\n\t"
                 "movw %w2, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(a)
                 : "d"(d), "r"(segment)
                 : "memory", "cc");
}

// DOS does not put INT 16h back at exit.
void restore_int16()
{
    set_int16(bios_int16);
}

std::uint32_t int16(std::uint32_t ax, std::uint32_t cx, bool* zero)
{
    bool z;
    asm volatile("int $0x16" : "+a"(ax), "+c"(cx), "=@ccz"(z) : : "memory");
    if (zero != nullptr)
        *zero = z;
    return ax;
}

void type_key(std::uint16_t key)
{
    int16(0x0500, key, nullptr);
}

bool bios_has_key()
{
    bool none;
    int16(0x0100, 0, &none);
    return !none;
}

void take_key()
{
    int16(0x0000, 0, nullptr);
}

} // namespace

// The core's, which this program does not link.
volatile std::sig_atomic_t stop_signal;

int main()
{
    write_data(0x00);
    check(read_status() == 0x87, "status 0x87 after 0x00 on the data register");
    write_data(0xFF);
    check(read_status() == 0x07, "status 0x07 after 0xFF on the data register");

    dos_regs r{0x3516, 0, 0, 0, 0, 0};
    std::uint16_t es;
    int21(r);
    asm volatile("movw %%es, %0\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es" : "=r"(es) : : "memory");
    bios_int16 = (static_cast<std::uint32_t>(es) << 16) | r.bx;
    set_int16((static_cast<std::uint32_t>(program_segment()) << 16) | offset_of(reinterpret_cast<const void*>(&int16_counter)));
    at_termination(restore_int16);

    while (bios_has_key())
        take_key();
    int16_calls = 0;
    bool any = false;
    for (int i = 0; i < 1000; ++i)
        any = any || key_waiting();
    check(!any && int16_calls == 0, "1000 polls of an empty buffer: no key, no BIOS call");

    type_key(0x1C0D);
    int16_calls = 0;
    check(key_waiting() && key_waiting(), "a key typed ahead is waiting, poll after poll");
    check(int16_calls == 2, "the BIOS is asked once the buffer is not empty");
    check(bios_has_key(), "the key is still in the buffer");
    take_key();
    check(!key_waiting(), "no key once it has been taken");

    type_key(0x2E03);
    check(key_waiting() && stop_signal == SIGINT, "Ctrl-C waiting: a key, and the capture's stop by SIGINT");
    take_key();
    std::printf("%d failed\n", failures);
    return failures;
}
