#include "control/messages.h"

#include "control/control.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void say(const char* text)
{
    std::fputs(text, stdout);
}

void tell(const char* format, ...)
{
    char text[512];
#ifdef MORVANE_OWN_MESSAGES_ON_STDOUT
    constexpr std::size_t prefix = 0; // beside the system's texts, as they are
#else
    constexpr std::size_t prefix = sizeof message_prefix - 1;
    std::memcpy(text, message_prefix, prefix);
#endif
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + prefix, sizeof text - prefix, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::size_t length = prefix + static_cast<std::size_t>(n);
    if (length >= sizeof text) { // cut, but still a line
        length = sizeof text - 1;
        text[length - 1] = '\n';
    }
    tell_text(text, length);
}

#ifdef MORVANE_OWN_MESSAGES_ON_STDOUT

void tell_text(const char* text, std::size_t)
{
    std::fputs(text, stdout);
}

void open_standard_streams() {}

void bound_messages(double) {}

int message_time_left()
{
    return -1;
}

#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

bool bounded;
timespec deadline;

double seconds_until(const timespec& t)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(t.tv_sec - now.tv_sec) + static_cast<double>(t.tv_nsec - now.tv_nsec) / 1e9;
}

// The whole text, or as much as the time left allows. A descriptor that would block is
// made non-blocking for the write and set back after it (its description is shared
// with the shell); the signals that end the program wait meanwhile, so that none can
// end it with the flag left on.
void write_bounded(int fd, const char* text, std::size_t length)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const int flags = fcntl(fd, F_GETFL);
    const bool made_nonblocking = flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n > 0) {
            text += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        const int left = message_time_left();
        pollfd out{fd, POLLOUT, 0};
        if (left <= 0 || poll(&out, 1, left) <= 0 || (out.revents & POLLOUT) == 0)
            break;
    }
    if (made_nonblocking)
        fcntl(fd, F_SETFL, flags);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

void open_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            _exit(exit_failed); // nowhere to say so
    }
}

void tell_text(const char* text, std::size_t length)
{
    if (!bounded) {
        std::fwrite(text, 1, length, stderr);
        return;
    }
    if (message_time_left() > 0)
        write_bounded(STDERR_FILENO, text, length);
}

void bound_messages(double seconds)
{
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double whole = static_cast<double>(static_cast<long>(seconds));
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    bounded = true;
}

int message_time_left()
{
    if (!bounded)
        return -1;
    const double left = seconds_until(deadline);
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

#endif
