// The keyboard through standard input, and the signals that stop a capture. When it is
// a terminal, from the start any key counts at once and nothing is echoed; the settings
// come back on every way out.
//
// key_waiting sits between two status reads of the receiver's wait, so when no key is
// waiting it reads two variables and makes no system call: the kernel tells us when
// input arrives, by a signal on standard input (O_ASYNC), and the handler looks (one
// poll) and raises key_seen. One poll at start catches what was typed ahead.
//
// Ctrl-Z gives the terminal back to the shell as it was before the program stops, and
// fg takes it again: a stopped capture goes on as it began, a key without Enter ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "control/control.h"
#include "link/keyboard_linux.h"
#include "link/link.h"

namespace {

// The readiness signal. Not SIGIO, whose default kills: if it ever reached another
// process (the terminal's foreground group, for an instant on kernels that give it
// the terminal's owner when O_ASYNC goes on; a process that reuses our pid after a
// kill -9 left the flag on the shell's terminal), SIGURG is ignored by default.
constexpr int input_signal = SIGURG;

volatile sig_atomic_t key_seen; // input waiting or ended, or a stop signal came
bool by_signal;                 // key_seen is kept by the signal; else poll each time
bool started;
bool bytes_only;                // only a byte that arrives is a key, not the end of input
bool input_terminal;            // standard input is a terminal

bool terminal_saved;
termios saved_terminal;
termios capture_mode;           // as the capture set it: no line editing, no echo
volatile sig_atomic_t suspended; // the terminal given back by Ctrl-Z, not yet taken again

// Standard input's description is shared with the shell: what we change on it goes back.
bool async_set;
int saved_flags;
int saved_owner;
int saved_sig;

bool input_ready()
{
    if (bytes_only && !input_terminal) {
        int waiting = 0;
        return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

// Async-signal-safe: also run from the signal handlers.
void restore_keyboard()
{
    if (async_set) {
        async_set = false;
        fcntl(STDIN_FILENO, F_SETFL, saved_flags);
        fcntl(STDIN_FILENO, F_SETSIG, saved_sig);
        fcntl(STDIN_FILENO, F_SETOWN, saved_owner);
    }
    if (terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

void restore_at_exit()
{
    restore_keyboard();
}

void on_input(int)
{
    const int saved_errno = errno;
    if (input_ready())
        key_seen = 1;
    errno = saved_errno;
}

// Ctrl-C, SIGTERM, SIGHUP: the capture ends as for a key, the image is written, and
// the program ends by the signal on its way out (end_by_stop_signal). Until then a second signal
// changes nothing, so it cannot cut the image short.
void on_stop_signal(int sig)
{
    if (image_safe != 0) {
        restore_keyboard();
        signal(sig, SIG_DFL);
        raise(sig); // delivered when the handler returns
        return;
    }
    if (stop_signal == 0)
        stop_signal = sig;
    key_seen = 1;
}

// SIGQUIT keeps its default effect (a core dump, at once); only the terminal goes back first.
void on_quit(int sig)
{
    restore_keyboard();
    signal(sig, SIG_DFL);
    raise(sig);
}

// A signal that the parent set to be ignored (nohup, trap '') stays ignored.
void handle(int sig, void (*handler)(int), bool unless_ignored)
{
    struct sigaction now {};
    if (unless_ignored && sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
        return;
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
}

// Terminals, pipes and sockets signal their input. Anything else (a file, /dev/null)
// is either ready at once, which the first poll sees, or is polled at every check.
bool signals_its_input()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(STDIN_FILENO));
}

bool watch_input()
{
    if (!signals_its_input())
        return false;
    saved_flags = fcntl(STDIN_FILENO, F_GETFL);
    saved_owner = fcntl(STDIN_FILENO, F_GETOWN);
    saved_sig = fcntl(STDIN_FILENO, F_GETSIG);
    if (saved_flags < 0 || saved_sig < 0)
        return false;
    handle(input_signal, on_input, false);
    async_set = true;
    // The owner is set again after O_ASYNC, which some terminals take as their cue to
    // give it to their foreground group.
    if (fcntl(STDIN_FILENO, F_SETSIG, input_signal) != 0 || fcntl(STDIN_FILENO, F_SETOWN, getpid()) != 0 ||
        fcntl(STDIN_FILENO, F_SETFL, saved_flags | O_ASYNC) != 0 || fcntl(STDIN_FILENO, F_SETOWN, getpid()) != 0) {
        restore_keyboard();
        return false;
    }
    return true;
}

bool in_foreground()
{
    return !input_terminal || tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// After fg (or a continue in the foreground): the capture's terminal mode and input
// watch again. In the background the terminal stays the shell's (changing it there
// would stop the program again, by SIGTTOU) until the next fg.
void take_terminal_again()
{
    if (suspended == 0 || !in_foreground())
        return;
    suspended = 0;
    if (terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &capture_mode);
    if (by_signal)
        by_signal = watch_input();
    if (input_ready())
        key_seen = 1;
}

void on_continue(int)
{
    const int saved_errno = errno;
    take_terminal_again();
    errno = saved_errno;
}

// Ctrl-Z: the shell's terminal mode back, then the stop itself; on fg the capture goes on.
void on_suspend(int sig)
{
    const int saved_errno = errno;
    if (in_foreground())
        restore_keyboard();
    else if (async_set) { // the terminal is not ours to set; the input watch goes all the same
        async_set = false;
        fcntl(STDIN_FILENO, F_SETFL, saved_flags);
    }
    suspended = 1;
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig); // the program stops here until it is continued
    handle(sig, on_suspend, false);
    take_terminal_again();
    errno = saved_errno;
}

} // namespace

void end_by_stop_signal()
{
    const int sig = stop_signal;
    if (sig == 0)
        return;
    restore_keyboard();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Switching with TCSANOW keeps what was typed ahead: it still counts.
void start_keyboard()
{
    if (started)
        return;
    started = true;
    std::atexit(restore_at_exit);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        handle(sig, on_stop_signal, true);
    handle(SIGQUIT, on_quit, true);
    input_terminal = isatty(STDIN_FILENO) != 0;
    if (input_terminal && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        terminal_saved = true;
        capture_mode = saved_terminal;
        capture_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        capture_mode.c_cc[VMIN] = 1;
        capture_mode.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &capture_mode);
    }
    handle(SIGTSTP, on_suspend, true); // a shell without job control leaves it ignored
    handle(SIGCONT, on_continue, false);
    // Watching first, then looking: input that comes between the two still signals.
    by_signal = watch_input();
    if (input_ready())
        key_seen = 1;
}

void keys_are_bytes()
{
    bytes_only = true;
}

void give_key()
{
    key_seen = 1;
}

// With standard input not a terminal, input waiting or its end counts as the key
// (unless keys_are_bytes).
bool key_waiting()
{
    if (!by_signal) {
        start_keyboard();
        if (!by_signal)
            return key_seen != 0 || input_ready();
    }
    return key_seen != 0;
}
