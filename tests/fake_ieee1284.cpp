// A stand-in for libieee1284, put in front of the shipped program with LD_PRELOAD so
// that no test reaches the real library (which, as root, falls back to raw port I/O).
// It keeps the library's conventions: status in IEEE 1284 sense, negative error
// codes, open and claim before use. Behind it is the same sender model as the core's
// tests. Set up from the environment:
//   FAKE1284_PORTS   "parport0:0x378,parport1:0x278" (default: parport0 at 0x378)
//   FAKE1284_REFUSE  "find", "excl" (exclusive open refused), "claim-excl" (an exclusive
//                    claim refused: another driver is registered), "open:ERRNO", "claim:ERRNO"
//   FAKE1284_BITS    a file of '0' and '1' characters for the sender to send
//   FAKE1284_FAIL_AFTER  the status read after this many fails (E1284_NOTAVAIL)
//   FAKE1284_DONE    a file created once the sender has sent every bit
//   FAKE1284_REPORT  a file that receives a summary of the calls at exit
#include <ieee1284.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
    bool done_marked = false;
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
    const std::string path = env("FAKE1284_REPORT");
    if (path.empty())
        return;
    fake_state& f = fake();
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
    const std::string listing = env("FAKE1284_PORTS", "parport0:0x378");
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find(',', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string item = listing.substr(at, end - at);
        const std::size_t colon = item.find(':');
        auto p = std::make_unique<fake_port>();
        p->name = item.substr(0, colon);
        p->device = "/dev/" + p->name;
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

int ieee1284_open(struct parport* port, int flags, int* capabilities)
{
    fake_state& f = fake();
    if (f.opened != nullptr)
        return E1284_INVALIDPORT;
    if ((flags & F1284_EXCL) && env("FAKE1284_REFUSE") == "excl")
        return E1284_NOTAVAIL;
    if (const int code = refused("open"))
        return code;
    f.opened = port;
    f.exclusive = (flags & F1284_EXCL) != 0;
    if (capabilities != nullptr)
        *capabilities = CAP1284_RAW | CAP1284_COMPAT;
    const std::string bits_path = env("FAKE1284_BITS");
    std::vector<bool> bits;
    if (!bits_path.empty()) {
        std::ifstream in(bits_path);
        for (std::istreambuf_iterator<char> c(in), end; c != end; ++c)
            if (*c == '0' || *c == '1')
                bits.push_back(*c == '1');
    }
    sender_options opt;
    opt.seed = static_cast<std::uint32_t>(std::atol(env("FAKE1284_SEED", "1").c_str()));
    opt.noise = opt.late_data = opt.early_drop = true;
    f.sender = std::make_unique<sender_model>(std::move(bits), opt);
    f.fail_after = std::atol(env("FAKE1284_FAIL_AFTER", "-1").c_str());
    return E1284_OK;
}

int ieee1284_close(struct parport* port)
{
    fake_state& f = fake();
    if (port != f.opened)
        violation("close of a port that is not open");
    if (f.claimed)
        violation("close of a port still claimed");
    f.closed = true;
    f.opened = nullptr;
    return E1284_OK;
}

int ieee1284_claim(struct parport* port)
{
    fake_state& f = fake();
    if (port != f.opened)
        violation("claim of a port that is not open");
    if (f.exclusive && env("FAKE1284_REFUSE") == "claim-excl") {
        errno = EBUSY;
        return E1284_SYS;
    }
    if (const int code = refused("claim"))
        return code;
    f.claimed = true;
    return E1284_OK;
}

void ieee1284_release(struct parport* port)
{
    check_claimed(port, "release");
    fake().claimed = false;
    fake().released = true;
}

void ieee1284_write_data(struct parport* port, unsigned char value)
{
    check_claimed(port, "write_data");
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
    fake_state& f = fake();
    if (f.fail_after >= 0 && f.reads >= f.fail_after)
        return E1284_NOTAVAIL;
    ++f.reads;
    std::uint8_t status = 0;
    try {
        status = f.sender->on_read();
    } catch (const protocol_violation& e) {
        violation(e.what());
    }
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

} // extern "C"
