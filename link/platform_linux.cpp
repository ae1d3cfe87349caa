// The Linux platform's port: the printer port at 0x378 through libieee1284 (over
// ppdev). Set up on the first write_data, which is the program's first action, so a
// missing port is reported before image.tap is touched; the keyboard is set up then too.
#include <ieee1284.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/control.h"
#include "link/keyboard_linux.h"
#include "link/link.h"

namespace {

constexpr unsigned long port_base = 0x378;

parport_list ports;
parport* port;
bool opened;
bool claimed;

// The library's result as a reason a user can act on.
const char* library_reason(int code)
{
    switch (code) {
    case E1284_SYS:
        return std::strerror(errno);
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

void release_port()
{
    if (claimed)
        ieee1284_release(port);
    if (opened)
        ieee1284_close(port);
    claimed = false;
    opened = false;
}

[[noreturn]] void cannot_use_port(const char* what, const char* why, const char* fix)
{
    std::printf("%s: %s\n%s\n", what, why, fix);
    release_port();
    std::exit(exit_failed);
}

const char* fix_for(int code, int saved_errno)
{
    if (code == E1284_SYS && (saved_errno == EACCES || saved_errno == EPERM)) {
        static char fix[200];
        std::snprintf(fix, sizeof fix,
                      "Give your user read and write access to %s: sudo usermod -aG lp $USER, then log in again.",
                      port != nullptr && port->filename != nullptr ? port->filename : "/dev/parport0");
        return fix;
    }
    if (code == E1284_SYS && (saved_errno == ENOENT || saved_errno == ENODEV || saved_errno == ENXIO))
        return "Load the kernel's port drivers: sudo modprobe parport_pc ppdev";
    return "Another program or driver may hold the port (the lp printer driver, CUPS): stop it, or sudo rmmod lp.";
}

void open_port()
{
    int code = ieee1284_find_ports(&ports, 0);
    if (code != E1284_OK)
        cannot_use_port("cannot list the parallel ports", library_reason(code), fix_for(code, errno));
    for (int i = 0; i < ports.portc && port == nullptr; ++i)
        if (ports.portv[i]->base_addr == port_base)
            port = ports.portv[i];
    if (port == nullptr) {
        char why[256] = "the kernel reports no parallel port";
        for (int i = 0; i < ports.portc; ++i) {
            std::size_t used = std::strlen(why);
            std::snprintf(why + used, sizeof why - used, "%s%s at 0x%lx", i == 0 ? ", only " : ", ",
                          ports.portv[i]->name, ports.portv[i]->base_addr);
        }
        std::printf("no parallel port at 0x378: %s\n", why);
        std::printf("Enable the port at 0x378 in the BIOS set-up and load the drivers: sudo modprobe parport_pc ppdev\n");
        std::printf("To try morvane without an Oric or a port: morvane-demo\n");
        std::exit(exit_failed);
    }
    // Raw port I/O (libieee1284's fallback for root without ppdev) bypasses the
    // kernel's sharing of the port: morvane only uses the port through ppdev.
    if (port->filename == nullptr || std::strncmp(port->filename, "/dev/parport", 12) != 0)
        cannot_use_port("the port at 0x378 is not reachable through ppdev", port->name,
                        "Load the ppdev module: sudo modprobe ppdev");

    char what[300];
    std::snprintf(what, sizeof what, "cannot open %s", port->filename);
    int caps = 0;
    code = ieee1284_open(port, F1284_EXCL, &caps);
    const bool exclusive = code == E1284_OK;
    if (code == E1284_NOTAVAIL) // this kind of port cannot be held exclusively
        code = ieee1284_open(port, 0, &caps);
    if (code != E1284_OK)
        cannot_use_port(what, library_reason(code), fix_for(code, errno));
    opened = true;
    if ((caps & CAP1284_RAW) == 0)
        cannot_use_port(what, "the port offers no pin-level access", "Use a PC-style parallel port (parport_pc).");

    code = ieee1284_claim(port);
    if (exclusive && code == E1284_SYS && errno == EBUSY) {
        // Another driver (lp, say) is registered on the port: it cannot be held
        // alone, but it can be shared, and the claim keeps it for the whole run.
        ieee1284_close(port);
        opened = false;
        code = ieee1284_open(port, 0, &caps);
        if (code != E1284_OK)
            cannot_use_port(what, library_reason(code), fix_for(code, errno));
        opened = true;
        code = ieee1284_claim(port);
    }
    std::snprintf(what, sizeof what, "cannot claim %s", port->filename);
    if (code != E1284_OK)
        cannot_use_port(what, library_reason(code), fix_for(code, errno));
    claimed = true;
}

void start_platform()
{
    static bool started;
    if (started)
        return;
    started = true;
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
    const int status = ieee1284_read_status(port);
    if (status < 0) {
        static char reason[200];
        std::snprintf(reason, sizeof reason, "reading the status lines: %s", library_reason(status));
        port_error = reason;
        return 0x00;
    }
    // The library gives BUSY in IEEE 1284 sense; the register, and the receiver, read it inverted.
    return static_cast<std::uint8_t>(status ^ S1284_INVERTED);
}
