// The keyboard through standard input. When it is a terminal, from the start any key
// counts at once and nothing is echoed; the settings come back on every way out.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "link/keyboard_linux.h"
#include "link/link.h"

namespace {

bool terminal_saved;
termios saved_terminal;

void restore_terminal()
{
    if (terminal_saved)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

// Interrupt keys keep their default effect; only the terminal is put back first.
void on_fatal_signal(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

// Switching with TCSANOW keeps what was typed ahead: it still counts.
void start_keyboard()
{
    static bool started;
    if (started)
        return;
    started = true;
    std::atexit(restore_terminal);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    terminal_saved = true;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(sig, on_fatal_signal);
    termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// One poll(2) when no key is waiting. With standard input not a terminal, input
// waiting or its end counts as the key.
bool key_waiting()
{
    start_keyboard();
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 0);
    return ready > 0 || (ready < 0 && errno != EINTR);
}
