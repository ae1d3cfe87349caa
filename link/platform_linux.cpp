// The Linux platform's port: the printer port at 0x378 through libieee1284, over the
// kernel's ppdev driver. Set up on the first write_data, which is the program's first
// action, so a port that cannot be used is reported before image.tap is touched; the
// keyboard is set up then too.
#include <fcntl.h>
#include <ieee1284.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/control.h"
#include "control/hooks.h"
#include "control/messages.h"
#include "link/keyboard_linux.h"
#include "link/link.h"

namespace {

constexpr unsigned long port_base = 0x378;
// The fixes name sudo only for a user who needs it.
const char* const load_drivers = "Load the drivers: %smodprobe parport_pc ppdev";
const char* const demo_note = "To try morvane without an Oric or a port: morvane-demo";
const char* const stop_holder =
    "Another program or driver may hold the port (the lp printer driver, CUPS): stop it, or %srmmod lp.";

parport_list ports;
parport* port;
bool opened;
bool claimed;
char node[64]; // the port's device, /dev/parportN
bool timer_running;
struct sigaction saved_alarm;

// The library's result as a reason a user can act on; err is errno after the call.
const char* library_reason(int code, int err)
{
    switch (code) {
    case E1284_SYS:
        return std::strerror(err);
    case E1284_NOMEM:
        return "out of memory";
    case E1284_INIT:
        return "the port could not be initialised (another driver may hold it exclusively)";
    case E1284_NOTAVAIL:
        return "not available on this port";
    case E1284_INVALIDPORT:
        return "invalid port (already open?)";
    case E1284_NOTIMPL:
        return "not implemented by libieee1284";
    case E1284_TIMEDOUT:
        return "timed out";
    default:
        return "libieee1284 error";
    }
}

// A claim on a port that another program holds sleeps in the kernel until that
// program lets go, and the library's port detection claims every port it finds. The
// timer's signal ends such a sleep (the claim fails with EINTR), so a busy port is
// reported within a second; it keeps ticking so that no later claim sleeps longer.
void on_port_timer(int) {}

void start_port_timer()
{
    struct sigaction tick {};
    tick.sa_handler = on_port_timer; // no SA_RESTART: the claim must fail, not resume
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, &saved_alarm);
    const itimerval timer{{0, 100000}, {0, 500000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    timer_running = true;
}

void stop_port_timer()
{
    if (!timer_running)
        return;
    timer_running = false;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_alarm, nullptr);
}

// morvane uses the port only through ppdev, never by raw port I/O, which bypasses the
// kernel's sharing of the port; yet libieee1284 tries ioperm and /dev/port whenever it
// may, as root. Without CAP_SYS_RAWIO the kernel refuses both (ppdev needs only the
// node's permissions), so the process gives it up before the library runs.
void give_up_raw_port_io()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return;
    const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
    __user_cap_data_struct& word = caps[CAP_SYS_RAWIO / 32];
    if (((word.effective | word.permitted | word.inheritable) & bit) == 0)
        return;
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    syscall(SYS_capset, &header, caps);
}

void release_port()
{
    if (claimed)
        ieee1284_release(port);
    if (opened)
        ieee1284_close(port);
    claimed = false;
    opened = false;
}

// What failed and why, then how to put it right (`fix`, where a %s stands for "sudo "
// when the user is not root), on standard error.
[[noreturn]] void cannot_use_port(const char* what, const char* why, const char* fix, const char* note = nullptr)
{
    stop_port_timer();
    char fixed[300];
    std::snprintf(fixed, sizeof fixed, fix, geteuid() == 0 ? "" : "sudo ");
    tell("%s: %s\n", what, why);
    tell("%s\n", fixed);
    if (note != nullptr)
        tell("%s\n", note);
    release_port();
    std::exit(exit_failed);
}

const char* access_fix()
{
    static char fix[200];
    std::snprintf(fix, sizeof fix,
                  "Give your user read and write access to %s: %%susermod -aG lp $USER, then log in again.", node);
    return fix;
}

// The kernel's own answer for the node: 0 when it opens for reading and writing.
// Opening claims nothing, so it never waits for another program.
int node_error()
{
    const int fd = open(node, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

// The library cannot tell a node it may not open from a missing one (its detection
// then lists the port without a device, and its open says only E1284_INIT): ask the
// kernel, and say which it is.
[[noreturn]] void node_unusable(const char* what, const char* library_why)
{
    const int err = node_error();
    if (err == EACCES || err == EPERM)
        cannot_use_port(what, std::strerror(err), access_fix());
    if (err == ENOENT || err == ENODEV || err == ENXIO) {
        char why[200];
        std::snprintf(why, sizeof why, "%s (the ppdev driver is not loaded)", std::strerror(err));
        cannot_use_port(what, why, load_drivers, demo_note);
    }
    if (err != 0)
        cannot_use_port(what, std::strerror(err), stop_holder);
    // The node is there and opens: the library was told not to use ppdev.
    cannot_use_port(what, library_why, "If /etc/ieee1284.conf says \"disallow method ppdev\", remove that line.");
}

// A claim that failed because another program has the port: it slept until the
// timer's signal (EINTR), or its registration was refused because that program holds
// the port exclusively (ENXIO).
[[noreturn]] void port_held(int err)
{
    char what[100];
    std::snprintf(what, sizeof what, "cannot claim %s", node);
    cannot_use_port(what,
                    err == EINTR ? "another program holds the port (it stayed busy for half a second)"
                                 : "another program holds the port exclusively",
                    stop_holder);
}

[[noreturn]] void no_port_at_base()
{
    char why[256] = "the kernel reports no parallel port";
    if (ports.portc > 0)
        std::strcpy(why, "the kernel reports only");
    for (int i = 0; i < ports.portc; ++i) {
        std::size_t used = std::strlen(why);
        std::snprintf(why + used, sizeof why - used, "%s%s at 0x%lx", i == 0 ? " " : ", ", ports.portv[i]->name,
                      ports.portv[i]->base_addr);
    }
    cannot_use_port("no parallel port at 0x378", why,
                    "Enable the port at 0x378 in the BIOS set-up and load the drivers: %smodprobe parport_pc ppdev",
                    demo_note);
}

bool kernel_port(const parport* p)
{
    return std::strncmp(p->name, "parport", 7) == 0;
}

void find_port()
{
    const int code = ieee1284_find_ports(&ports, 0);
    if (code != E1284_OK)
        cannot_use_port("cannot list the parallel ports", library_reason(code, errno), load_drivers);
    // Without a parport driver the kernel lists no port, and the library makes up
    // the legacy ones (0x378, 0x278, 0x3bc), reachable only by raw port I/O, which
    // morvane never uses.
    bool driver = ports.portc == 0;
    for (int i = 0; i < ports.portc; ++i)
        driver = driver || kernel_port(ports.portv[i]);
    if (!driver)
        cannot_use_port("no parallel port at 0x378", "the kernel has no parallel port driver (parport_pc is not loaded)",
                        load_drivers, demo_note);
    for (int i = 0; i < ports.portc && port == nullptr; ++i)
        if (ports.portv[i]->base_addr == port_base)
            port = ports.portv[i];
    if (port == nullptr)
        no_port_at_base();
    const bool ppdev = port->filename != nullptr && std::strncmp(port->filename, "/dev/parport", 12) == 0;
    std::snprintf(node, sizeof node, "%s", ppdev ? port->filename : "");
    if (!ppdev)
        std::snprintf(node, sizeof node, "/dev/%s", port->name);
    char what[100];
    std::snprintf(what, sizeof what, "cannot open %s", node);
    if (!ppdev)
        node_unusable(what, "libieee1284 does not use ppdev for it");
}

// Opens the port; the library then claims it once to learn what it offers. When that
// claim fails, the library still reports success, with capabilities that lack
// pin-level access, and errno says why: ENXIO for an exclusive registration refused
// (another driver, lp say, is registered on the port), EINTR for a port held by
// another program.
int open_with(int flags, int& caps, int& err)
{
    caps = 0;
    errno = 0;
    const int code = ieee1284_open(port, flags, &caps);
    err = errno;
    opened = code == E1284_OK;
    return code;
}

void open_port()
{
    give_up_raw_port_io();
    start_port_timer();
    find_port();

    char what[100];
    std::snprintf(what, sizeof what, "cannot open %s", node);
    int caps = 0;
    int err = 0;
    int code = open_with(F1284_EXCL, caps, err);
    if (code == E1284_NOTAVAIL || (code == E1284_OK && (caps & CAP1284_RAW) == 0 && err == ENXIO)) {
        // The port cannot be held alone, but it can be shared: the claim keeps it
        // for the whole run all the same.
        if (opened)
            ieee1284_close(port);
        code = open_with(0, caps, err);
    }
    if (code == E1284_INIT)
        node_unusable(what, "libieee1284 does not use ppdev for it");
    if (code != E1284_OK)
        cannot_use_port(what, library_reason(code, err),
                        code == E1284_SYS && (err == EACCES || err == EPERM) ? access_fix() : stop_holder);
    if ((caps & CAP1284_RAW) == 0) {
        if (err == EINTR || err == ENXIO)
            port_held(err);
        cannot_use_port(what, "the port offers no pin-level access", "Use a PC-style parallel port (parport_pc).");
    }

    errno = 0;
    code = ieee1284_claim(port);
    err = errno;
    if (code == E1284_SYS && (err == EINTR || err == ENXIO))
        port_held(err);
    std::snprintf(what, sizeof what, "cannot claim %s", node);
    if (code != E1284_OK)
        cannot_use_port(what, library_reason(code, err), stop_holder);
    claimed = true;
    stop_port_timer();
}

void start_platform()
{
    static bool started;
    if (started)
        return;
    started = true;
    std::atexit(end_by_stop_signal); // runs last: after the port's release
    open_port();
    std::atexit(release_port);
    start_keyboard();
}

} // namespace

void write_data(std::uint8_t value)
{
    start_platform();
    if (port_error == nullptr)
        ieee1284_write_data(port, value);
}

std::uint8_t read_status()
{
    start_platform();
    if (port_error != nullptr)
        return 0x00;
    errno = 0;
    const int status = ieee1284_read_status(port);
    if (status < 0) {
        // The library turns a failed ioctl into its own code; errno keeps the kernel's reason.
        static char reason[200];
        std::snprintf(reason, sizeof reason, "reading the status lines: %s",
                      errno != 0 ? std::strerror(errno) : library_reason(status, 0));
        port_error = reason;
        return 0x00;
    }
    // The library gives BUSY in IEEE 1284 sense; the register, and the receiver, read it inverted.
    return static_cast<std::uint8_t>(status ^ S1284_INVERTED);
}

double capture_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
