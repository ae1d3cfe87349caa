// How the program ends: exit, and Ctrl-C as DOS reports it.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "dos/runtime/dos.h"

namespace {

void (*releases[2])();
int release_count;

} // namespace

void at_termination(void (*release)())
{
    if (release_count < 2)
        releases[release_count++] = release;
}

void dos_terminate(int status)
{
    while (release_count > 0)
        releases[--release_count]();
    asm volatile("int $0x21" : : "a"(0x4C00 | (status & 0xFF)) : "memory");
    __builtin_unreachable();
}

extern "C" {

void exit(int status)
{
    close_streams();
    dos_terminate(status);
}

// From INT 23h: DOS found Ctrl-C or Ctrl-Break during one of its calls (the capture
// makes none: there the keyboard poll sees the key). The program ends at once, without
// flushing, with the status a POSIX shell shows for SIGINT.
void console_interrupt()
{
    dos_terminate(128 + SIGINT);
}

} // extern "C"
