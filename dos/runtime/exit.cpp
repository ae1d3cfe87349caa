// How the program ends: exit, abort, and the signals as DOS has them.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "dos/runtime/dos.h"

namespace {

constexpr int slots = 8;
void (*exit_functions[slots])();
int exit_count;
void (*releases[2])();
int release_count;

constexpr int signal_count = 32;
dos_signal_handler handlers[signal_count];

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

int atexit(void (*function)())
{
    if (exit_count == slots)
        return -1;
    exit_functions[exit_count++] = function;
    return 0;
}

void exit(int status)
{
    while (exit_count > 0)
        exit_functions[--exit_count]();
    close_streams();
    dos_terminate(status);
}

void _Exit(int status)
{
    dos_terminate(status);
}

void abort()
{
    raise(SIGABRT);
    dos_terminate(128 + SIGABRT);
}

// Recorded for raise. SIGINT also comes from DOS, at Ctrl-C or Ctrl-Break, through
// INT 23h, which the start-up points at console_interrupt.
dos_signal_handler signal(int sig, dos_signal_handler handler)
{
    if (sig <= 0 || sig >= signal_count)
        return SIG_ERR;
    const dos_signal_handler before = handlers[sig];
    handlers[sig] = handler;
    return before;
}

// The default action ends the program at once, without flushing, with the status a
// POSIX shell would show for the signal (128 + its number).
int raise(int sig)
{
    if (sig <= 0 || sig >= signal_count)
        return -1;
    const dos_signal_handler handler = handlers[sig];
    if (handler == SIG_IGN)
        return 0;
    if (handler == SIG_DFL)
        dos_terminate(128 + sig);
    // The handler stays, as with glibc's signal: DOS may pass the same Ctrl-C on again
    // (INT 23h) while the program is still acting on the first.
    handler(sig);
    return 0;
}

// From INT 23h: DOS found Ctrl-C or Ctrl-Break during one of its calls. Returning
// lets DOS carry on with that call.
void console_interrupt()
{
    raise(SIGINT);
}

} // extern "C"
