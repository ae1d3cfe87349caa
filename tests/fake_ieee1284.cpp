// A stand-in for libieee1284, put in front of the shipped program with LD_PRELOAD so
// that no test reaches the real library (which, as root, falls back to raw port I/O).
// It keeps the library's conventions as the real one shows them over ppdev: status in
// IEEE 1284 sense, negative error codes, open and claim before use; a node that cannot
// be opened is listed without a file name and its open fails with E1284_INIT; when the
// open's own trial claim fails, the open still succeeds, with capabilities that lack
// CAP1284_RAW and errno saying why. It also answers the program's own open of the
// /dev/parport node. Behind it is the same sender model as the core's tests. Set up
// from the environment:
//   FAKE1284_PORTS   "parport0:0x378,parport1:0x278" (default: parport0 at 0x378);
//                    "none": no parport driver (the library's made-up /dev/port ports)
//   FAKE1284_REFUSE  "find", "excl" (exclusive open refused), "lp" or "claim-excl" (the
//                    lp driver is registered: the exclusive registration is refused),
//                    "held" (another program has claimed the port and keeps it: every
//                    claim sleeps until a signal), "held-excl" (another program holds
//                    it exclusively: every registration is refused), "conf" (ppdev
//                    disallowed in /etc/ieee1284.conf), "open:ERRNO" (the node cannot be
//                    opened), "claim:ERRNO"
//   FAKE1284_BITS    a file of '0' and '1' characters for the sender to send
//   FAKE1284_FAIL_AFTER  the status read after this many fails (E1284_NOTAVAIL), with
//                    errno FAKE1284_FAIL_ERRNO (default 0)
//   FAKE1284_PACE    bits a second: the sender gives a bit only when the clock allows
//                    (for a capture watched as it runs); default: as fast as it is read
//   FAKE1284_DONE    a file created once the sender has sent every bit
//   FAKE1284_REPORT  a file that receives a summary of the calls at exit
//   FAKE1284_LOG     a file that receives every call, in order, as it happens
#include <dlfcn.h>
#include <fcntl.h>
#include <ieee1284.h>
#include <poll.h>
#include <stdarg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "open_mode.h"
#include "sender_model.h"

namespace {

struct fake_port {
    std::string name;
    std::string device;
    parport port{};
};

struct fake_state {
    std::vector<std::unique_ptr<fake_port>> ports;
    std::vector<parport*> list;
    std::unique_ptr<sender_model> sender;
    parport* opened = nullptr;
    bool claimed = false;
    bool exclusive = false;
    bool released = false;
    bool closed = false;
    long reads = 0;
    long writes = 0;
    long fail_after = -1;
    double pace = 0; // bits a second, 0: no pace
    std::chrono::steady_clock::time_point opened_at;
    std::uint8_t last_status = 0;
    bool done_marked = false;
    bool in_transfer = false;
    int log_fd = -1;
};

fake_state& fake()
{
    static fake_state state;
    return state;
}

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

[[noreturn]] void violation(const std::string& what)
{
    std::fprintf(stderr, "fake libieee1284: %s\n", what.c_str());
    std::abort();
}

void log_call(const std::string& line, bool transfer = false)
{
    fake_state& f = fake();
    if (transfer && f.in_transfer)
        return;
    f.in_transfer = transfer;
    if (f.log_fd < 0)
        return;
    const std::string text = line + "\n";
    if (::write(f.log_fd, text.data(), text.size()) < 0)
        return;
}

// The kernel makes a claim on a port that another program holds sleep until a signal.
void wait_for_port()
{
    log_call("claim sleeps: another program holds the port");
    ppoll(nullptr, 0, nullptr, nullptr);
}

bool held()
{
    return env("FAKE1284_REFUSE") == "held";
}

bool held_exclusively()
{
    return env("FAKE1284_REFUSE") == "held-excl";
}

// The lp driver, or another program holding the port, is registered on it.
bool other_registered()
{
    const std::string refuse = env("FAKE1284_REFUSE");
    return refuse == "lp" || refuse == "claim-excl" || refuse == "held" || refuse == "held-excl";
}

// The errno with which the node cannot be opened, or 0.
int node_refusal()
{
    const std::string refuse = env("FAKE1284_REFUSE");
    return refuse.compare(0, 5, "open:") == 0 ? std::atoi(refuse.c_str() + 5) : 0;
}

int refused(const char* call)
{
    const std::string refuse = env("FAKE1284_REFUSE");
    const std::string prefix = std::string(call) + ":";
    if (refuse.compare(0, prefix.size(), prefix) != 0)
        return E1284_OK;
    errno = std::atoi(refuse.c_str() + prefix.size());
    return E1284_SYS;
}

void report()
{
    fake_state& f = fake();
    log_call("end acknowledged=" + std::to_string(f.sender ? f.sender->acknowledged : 0));
    const std::string path = env("FAKE1284_REPORT");
    if (path.empty())
        return;
    if (std::FILE* out = std::fopen(path.c_str(), "w")) {
        std::fprintf(out, "reads=%ld writes=%ld exclusive=%d claimed=%d released=%d closed=%d acknowledged=%zu\n",
                     f.reads, f.writes, f.exclusive, f.claimed || f.released, f.released, f.closed,
                     f.sender ? f.sender->acknowledged : 0);
        std::fclose(out);
    }
}

void check_claimed(parport* port, const char* call)
{
    if (port != fake().opened || !fake().claimed)
        violation(std::string(call) + " on a port that is not open and claimed");
}

} // namespace

extern "C" {

int ieee1284_find_ports(struct parport_list* list, int flags)
{
    if (flags != 0)
        violation("find_ports with flags");
    if (env("FAKE1284_REFUSE") == "find")
        return E1284_NOMEM;
    fake_state& f = fake();
    std::atexit(report);
    const std::string log = env("FAKE1284_LOG");
    if (!log.empty() && f.log_fd < 0)
        f.log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    log_call("find_ports");
    if (held()) // the detection claims every port it finds
        wait_for_port();
    std::string listing = env("FAKE1284_PORTS", "parport0:0x378");
    const bool driver = listing != "none";
    if (!driver)
        listing = "0x278:0x278,0x378:0x378,0x3bc:0x3bc";
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find(',', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string item = listing.substr(at, end - at);
        const std::size_t colon = item.find(':');
        auto p = std::make_unique<fake_port>();
        p->name = item.substr(0, colon);
        // The detection opens each node: one it cannot open is listed without a file.
        p->device = !driver ? "/dev/port" : node_refusal() != 0 ? "" : "/dev/" + p->name;
        p->port.name = p->name.c_str();
        p->port.filename = p->device.c_str();
        p->port.base_addr = std::strtoul(item.c_str() + colon + 1, nullptr, 16);
        f.list.push_back(&p->port);
        f.ports.push_back(std::move(p));
        at = end + 1;
    }
    list->portc = static_cast<int>(f.list.size());
    list->portv = f.list.data();
    return E1284_OK;
}

void ieee1284_free_ports(struct parport_list* list)
{
    list->portc = 0;
    list->portv = nullptr;
}

namespace {

// The outcome of a call, for the log: nothing on success.
std::string outcome(int code)
{
    return code == E1284_OK ? "" : " " + std::to_string(code) + (code == E1284_SYS ? " errno " + std::to_string(errno) : "");
}

int open_port(struct parport* port, int flags, int* capabilities)
{
    fake_state& f = fake();
    if (f.opened != nullptr)
        return E1284_INVALIDPORT;
    if ((flags & F1284_EXCL) && env("FAKE1284_REFUSE") == "excl")
        return E1284_NOTAVAIL;
    if (std::strncmp(port->filename, "/dev/parport", 12) != 0 || env("FAKE1284_REFUSE") == "conf")
        return E1284_INIT; // no ppdev for it, and no raw port access either
    f.opened = port;
    f.exclusive = (flags & F1284_EXCL) != 0;
    // The trial claim that learns the capabilities: refused (ENXIO) for an exclusive
    // registration beside another one, asleep while another program holds the port.
    int caps = CAP1284_RAW | CAP1284_COMPAT;
    if ((f.exclusive && other_registered()) || held_exclusively()) {
        errno = ENXIO;
        caps &= ~CAP1284_RAW;
    } else if (held()) {
        wait_for_port();
        errno = EINTR;
        caps &= ~CAP1284_RAW;
    }
    if (capabilities != nullptr)
        *capabilities = caps;
    f.sender = scripted_sender(env("FAKE1284_BITS"), static_cast<std::uint32_t>(std::atol(env("FAKE1284_SEED", "1").c_str())));
    f.fail_after = std::atol(env("FAKE1284_FAIL_AFTER", "-1").c_str());
    f.pace = std::atof(env("FAKE1284_PACE", "0").c_str());
    f.opened_at = std::chrono::steady_clock::now();
    return E1284_OK;
}

int claim_port(struct parport* port)
{
    fake_state& f = fake();
    if (port != f.opened)
        violation("claim of a port that is not open");
    if ((f.exclusive && other_registered()) || held_exclusively()) {
        errno = ENXIO;
        return E1284_SYS;
    }
    if (held()) {
        wait_for_port();
        errno = EINTR;
        return E1284_SYS;
    }
    if (const int code = refused("claim"))
        return code;
    f.claimed = true;
    return E1284_OK;
}

} // namespace

int ieee1284_open(struct parport* port, int flags, int* capabilities)
{
    const int code = open_port(port, flags, capabilities);
    const int err = errno;
    log_call(std::string("open ") + port->name + ((flags & F1284_EXCL) ? " exclusive" : " shared") + outcome(code));
    errno = err;
    return code;
}

int ieee1284_close(struct parport* port)
{
    fake_state& f = fake();
    if (port != f.opened)
        violation("close of a port that is not open");
    if (f.claimed)
        violation("close of a port still claimed");
    log_call(std::string("close ") + port->name);
    f.closed = true;
    f.opened = nullptr;
    return E1284_OK;
}

int ieee1284_claim(struct parport* port)
{
    const int code = claim_port(port);
    const int err = errno;
    log_call(std::string("claim ") + port->name + outcome(code));
    errno = err;
    return code;
}

void ieee1284_release(struct parport* port)
{
    check_claimed(port, "release");
    log_call(std::string("release ") + port->name);
    fake().claimed = false;
    fake().released = true;
}

void ieee1284_write_data(struct parport* port, unsigned char value)
{
    check_claimed(port, "write_data");
    log_call("transfer", true);
    ++fake().writes;
    try {
        fake().sender->on_write(value);
    } catch (const protocol_violation& e) {
        violation(e.what());
    }
}

int ieee1284_read_status(struct parport* port)
{
    check_claimed(port, "read_status");
    log_call("transfer", true);
    fake_state& f = fake();
    if (f.fail_after >= 0 && f.reads >= f.fail_after) {
        errno = std::atoi(env("FAKE1284_FAIL_ERRNO", "0").c_str());
        return E1284_NOTAVAIL; // as the library turns a failed ioctl
    }
    ++f.reads;
    // Ahead of the pace, a sender between two bits stays there: the clock released, as
    // the last read showed it.
    if (f.pace > 0 && (f.last_status & 0x80) == 0) {
        const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - f.opened_at).count() * f.pace;
        if (static_cast<double>(f.sender->acknowledged) >= due)
            return (f.last_status ^ S1284_INVERTED) & 0xF8;
    }
    std::uint8_t status = 0;
    try {
        status = f.sender->on_read();
    } catch (const protocol_violation& e) {
        violation(e.what());
    }
    f.last_status = status;
    if (!f.done_marked && f.sender->finished()) {
        f.done_marked = true;
        const std::string done = env("FAKE1284_DONE");
        if (!done.empty())
            std::fclose(std::fopen(done.c_str(), "w"));
    }
    // The register's view, turned into the library's: BUSY in IEEE 1284 sense, and
    // only the five status lines.
    return (status ^ S1284_INVERTED) & 0xF8;
}

// The program's own look at the node, when the library could not use it.
int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    static auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    if (std::strncmp(path, "/dev/parport", 12) != 0)
        return real_open(path, flags, mode);
    log_call(std::string("open node ") + path);
    if (const int err = node_refusal()) {
        errno = err;
        return -1;
    }
    return real_open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC));
}

} // extern "C"
