// A scripted kernel under the real libieee1284. Preloaded in front of the shipped
// program, with the library itself left in place, it answers everything the library
// asks the kernel about parallel ports: /etc/ieee1284.conf, /proc/sys/dev/parport (as
// parport_pc lays it out), the /dev/parport* nodes and ppdev's ioctls on them, by
// ppdev's own rules. Raw port access (ioperm, iopl, /dev/port) is always refused, so
// the library's fallback can never reach an I/O port. Behind the node is the tests'
// sender model. Calls it does not expect abort the program with a message.
// Set up from the environment:
//   PPDEV_PORTS   "parport0:0x378,parport1:0x278:7" (name:base[:irq]; default: parport0
//                 at 0x378); "none": no parport driver at all (no /proc/sys/dev/parport)
//   PPDEV_NODES   "0": ppdev not loaded (the ports listed, no /dev/parport nodes)
//   PPDEV_FAULT   "eacces" (the nodes are not readable by this user), "eacces-rw" (they
//                 are readable, not writable), "lp" (the lp
//                 driver is registered on every port), "held" (another process has
//                 claimed parport0 and keeps it), "held-excl" (another process holds
//                 parport0 exclusively, as a second morvane would), "eio:N" (PPRSTATUS
//                 fails with EIO from the Nth on), "vanish:N" (the port goes away at the
//                 Nth PPRSTATUS: its node and /proc entry disappear, ioctls fail with ENODEV)
//   PPDEV_CONF    the text of /etc/ieee1284.conf (default: no such file)
//   PPDEV_BITS    a file of '0' and '1' characters for the sender to send
//   PPDEV_SEED    the sender's seed
//   PPDEV_DONE    a file created once the sender has sent every bit
//   PPDEV_LOG     a file that receives every call, in order, as it happens
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <linux/parport.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "open_mode.h"
#include "sender_model.h"

namespace {

struct kernel_port {
    std::string name; // parportN
    int number = 0;
    unsigned long base = 0;
    int irq = -1;
    int registered = 0;       // ppdev registrations on it, of this process
    bool exclusive = false;   // one of them is exclusive
    bool claimed = false;
};

struct open_node {
    bool used = false;
    kernel_port* port = nullptr;
    bool excl = false;       // PPEXCL given: the registration will be exclusive
    bool registered = false; // registered on the port (at the first PPCLAIM)
    bool claimed = false;
};

// A file of /proc opened with open(2): its text, read from the start.
struct proc_file {
    bool used = false;
    std::string text;
    std::size_t at = 0;
};

struct fake_dir {
    std::vector<std::string> names;
    std::size_t next = 0;
    dirent entry{};
};

constexpr int max_fd = 1024;

struct kernel {
    bool ready = false;
    bool driver = true;   // parport_pc loaded: /proc/sys/dev/parport exists
    bool nodes = true;    // ppdev loaded: /dev/parportN exist
    std::string fault;
    long fault_at = -1;
    bool vanished = false;
    std::vector<kernel_port> ports;
    open_node files[max_fd];
    proc_file texts_open[max_fd];
    std::vector<fake_dir*> dirs;
    std::vector<std::unique_ptr<std::string>> texts; // what fmemopen streams read
    std::unique_ptr<sender_model> sender;
    long status_reads = 0;
    long run_reads = 0;  // the current run of PPRSTATUS/PPWDATA, logged as one line
    long run_writes = 0;
    bool done_marked = false;
    int log_fd = -1;
};

kernel& k()
{
    static kernel state;
    return state;
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int real_open(const char* path, int flags, mode_t mode)
{
    static auto f = real<int (*)(const char*, int, ...)>("open");
    return f(path, flags, mode);
}

int real_close(int fd)
{
    static auto f = real<int (*)(int)>("close");
    return f(fd);
}

std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

void log_raw(const std::string& line)
{
    kernel& s = k();
    if (s.log_fd < 0)
        return;
    const std::string text = line + "\n";
    static auto w = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (w(s.log_fd, text.data(), text.size()) < 0)
        return;
}

// A run of status reads and data writes is one line, written when something else happens.
void end_run()
{
    kernel& s = k();
    if (s.run_reads == 0 && s.run_writes == 0)
        return;
    log_raw("transfer reads=" + std::to_string(s.run_reads) + " writes=" + std::to_string(s.run_writes));
    s.run_reads = s.run_writes = 0;
}

void log_call(const std::string& line)
{
    end_run();
    log_raw(line);
}

[[noreturn]] void violation(const std::string& what)
{
    log_call("VIOLATION " + what);
    std::fprintf(stderr, "scripted kernel: %s\n", what.c_str());
    std::abort();
}

// At a normal end: how many bits the sender saw taken.
void summary()
{
    kernel& s = k();
    log_call("end acknowledged=" + std::to_string(s.sender ? s.sender->acknowledged : 0));
}

void set_up()
{
    kernel& s = k();
    if (s.ready)
        return;
    s.ready = true;
    const std::string log = env("PPDEV_LOG");
    if (!log.empty())
        s.log_fd = real_open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const std::string listing = env("PPDEV_PORTS", "parport0:0x378");
    s.driver = listing != "none";
    s.nodes = env("PPDEV_NODES", "1") != "0";
    for (std::size_t at = 0; s.driver && at < listing.size();) {
        std::size_t end = listing.find(',', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string item = listing.substr(at, end - at);
        kernel_port p;
        const std::size_t colon = item.find(':');
        p.name = item.substr(0, colon);
        p.number = std::atoi(p.name.c_str() + 7);
        char* rest = nullptr;
        p.base = std::strtoul(item.c_str() + colon + 1, &rest, 16);
        if (rest != nullptr && *rest == ':')
            p.irq = std::atoi(rest + 1);
        s.ports.push_back(p);
        at = end + 1;
    }
    const std::string fault = env("PPDEV_FAULT");
    const std::size_t colon = fault.find(':');
    s.fault = fault.substr(0, colon);
    if (colon != std::string::npos)
        s.fault_at = std::atol(fault.c_str() + colon + 1);

    s.sender = scripted_sender(env("PPDEV_BITS"), static_cast<std::uint32_t>(std::atol(env("PPDEV_SEED", "1").c_str())));
    log_raw("start");
    std::atexit(summary);
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The paths that are the kernel's business here; everything else goes to the real system.
bool ours(const char* path)
{
    if (path == nullptr)
        return false;
    const std::string p = path;
    return p == "/etc/ieee1284.conf" || starts_with(p, "/dev/parport") || starts_with(p, "/dev/lp") ||
           p == "/dev/port" || starts_with(p, "/proc/sys/dev/parport") || starts_with(p, "/proc/parport") ||
           starts_with(p, "/sys/class/parport") || starts_with(p, "/sys/bus/parport") ||
           starts_with(p, "/sys/class/ppdev") || starts_with(p, "/dev/parports");
}

kernel_port* port_named(const std::string& name)
{
    for (kernel_port& p : k().ports)
        if (p.name == name)
            return &p;
    return nullptr;
}

// The node /dev/parportN, when ppdev has made it.
kernel_port* node_port(const std::string& path)
{
    kernel& s = k();
    if (!s.nodes || s.vanished || !starts_with(path, "/dev/parport") || starts_with(path, "/dev/parports"))
        return nullptr;
    return port_named(path.substr(5));
}

// The files of /proc/sys/dev/parport that the library reads, with the kernel's text.
bool proc_text(const std::string& path, std::string& text)
{
    kernel& s = k();
    if (!s.driver || !starts_with(path, "/proc/sys/dev/parport/"))
        return false;
    const std::string rest = path.substr(22);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    const kernel_port* p = port_named(rest.substr(0, slash));
    if (p == nullptr || (s.vanished && p->number == 0))
        return false;
    const std::string file = rest.substr(slash + 1);
    if (file == "base-addr")
        text = std::to_string(p->base) + "\t" + std::to_string(p->base + 0x400) + "\n";
    else if (file == "irq")
        text = std::to_string(p->irq) + "\n";
    else if (file == "dma")
        text = "-1\n";
    else if (file == "modes")
        text = "PCSPP,TRISTATE\n";
    else
        violation("read of " + path + ", which the scripted kernel does not know");
    return true;
}

bool proc_dir(const std::string& path)
{
    kernel& s = k();
    if (!s.driver)
        return false;
    if (path == "/proc/sys/dev/parport" || path == "/proc/sys/dev/parport/")
        return true;
    if (!starts_with(path, "/proc/sys/dev/parport/"))
        return false;
    return port_named(path.substr(22)) != nullptr || path.substr(22) == "default";
}

open_node* node_of(int fd)
{
    kernel& s = k();
    if (fd < 0 || fd >= max_fd || !s.files[fd].used)
        return nullptr;
    return &s.files[fd];
}

int fail(int err)
{
    errno = err;
    return -1;
}

// The caller's errno name, for the log.
std::string errname(int err)
{
    switch (err) {
    case EACCES: return "EACCES";
    case ENOENT: return "ENOENT";
    case ENXIO: return "ENXIO";
    case EINVAL: return "EINVAL";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case ENODEV: return "ENODEV";
    case EPERM: return "EPERM";
    default: return std::to_string(err);
    }
}

int open_ours(const char* path, int flags)
{
    const std::string p = path;
    const char* how = (flags & O_ACCMODE) == O_RDONLY ? "r" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "rw";
    auto refuse = [&](int err) {
        log_call("open " + p + " " + how + " " + errname(err));
        return fail(err);
    };
    if (p == "/dev/port")
        return refuse(EACCES); // root:kmem 0640, and never opened for real here
    std::string text;
    if (proc_text(p, text)) {
        if ((flags & O_ACCMODE) != O_RDONLY)
            violation("open of " + p + " for writing");
        const int fd = real_open("/dev/null", O_RDONLY | (flags & O_CLOEXEC), 0);
        if (fd < 0 || fd >= max_fd)
            violation("no descriptor left for " + p);
        k().texts_open[fd] = proc_file{true, text, 0};
        log_call("open " + p + " " + how);
        return fd;
    }
    kernel_port* port = node_port(p);
    if (port == nullptr)
        return refuse(ENOENT);
    if (k().fault == "eacces" || (k().fault == "eacces-rw" && (flags & O_ACCMODE) != O_RDONLY))
        return refuse(EACCES);
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0 || fd >= max_fd)
        violation("no descriptor left for " + p);
    open_node& n = k().files[fd];
    n = open_node{};
    n.used = true;
    n.port = port;
    log_call("open " + p + " " + how);
    return fd;
}

// ppdev registers a device on the port at its first claim; an exclusive registration
// is refused while any other device is registered, and every registration while an
// exclusive one is there.
int register_on_port(open_node& n)
{
    kernel_port& p = *n.port;
    const bool others = p.registered > 0 || k().fault == "lp" || (k().fault == "held" && p.number == 0);
    if (p.exclusive || (n.excl && others) || (k().fault == "held-excl" && p.number == 0))
        return ENXIO;
    n.registered = true;
    ++p.registered;
    p.exclusive = n.excl;
    return 0;
}

void unregister(open_node& n)
{
    if (!n.registered)
        return;
    n.registered = false;
    --n.port->registered;
    if (n.excl)
        n.port->exclusive = false;
}

// Another process has claimed the port: the claim sleeps until a signal comes.
int wait_for_port(const kernel_port& p)
{
    log_call("ioctl " + p.name + " PPCLAIM sleeps: another process holds the port");
    ppoll(nullptr, 0, nullptr, nullptr);
    return EINTR;
}

void mark_done_when_finished()
{
    kernel& s = k();
    if (s.done_marked || !s.sender->finished())
        return;
    s.done_marked = true;
    const std::string done = env("PPDEV_DONE");
    if (!done.empty()) {
        const int fd = real_open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            real_close(fd);
    }
}

int ppdev_ioctl(open_node& n, unsigned long request, void* arg)
{
    kernel& s = k();
    kernel_port& p = *n.port;
    if (s.vanished)
        return ENODEV;
    switch (request) {
    case PPEXCL:
        if (n.registered)
            return n.excl ? 0 : EINVAL;
        n.excl = true;
        return 0;
    case PPCLAIM: {
        if (n.claimed)
            return EINVAL;
        if (!n.registered)
            if (const int err = register_on_port(n))
                return err;
        if (s.fault == "held" && p.number == 0)
            return wait_for_port(p);
        n.claimed = p.claimed = true;
        return 0;
    }
    case PPRELEASE:
        if (!n.claimed)
            return EINVAL;
        n.claimed = p.claimed = false;
        return 0;
    case PPGETMODES:
        *static_cast<unsigned int*>(arg) = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
        return 0;
    case PPRSTATUS:
    case PPWDATA:
        break;
    default:
        violation("ioctl " + std::to_string(request) + " on " + p.name + ", which the scripted kernel does not expect");
    }
    if (!n.claimed)
        return EINVAL; // everything else needs the port claimed
    try {
        if (request == PPWDATA) {
            ++s.run_writes;
            s.sender->on_write(*static_cast<unsigned char*>(arg));
            return 0;
        }
        if (s.fault_at >= 0 && s.status_reads + 1 >= s.fault_at && (s.fault == "eio" || s.fault == "vanish")) {
            if (s.fault == "vanish") {
                s.vanished = true;
                return ENODEV;
            }
            return EIO;
        }
        ++s.status_reads;
        ++s.run_reads;
        *static_cast<unsigned char*>(arg) = s.sender->on_read();
    } catch (const protocol_violation& e) {
        violation(e.what());
    }
    mark_done_when_finished();
    return 0;
}

const char* ioctl_name(unsigned long request)
{
    switch (request) {
    case PPEXCL: return "PPEXCL";
    case PPCLAIM: return "PPCLAIM";
    case PPRELEASE: return "PPRELEASE";
    case PPGETMODES: return "PPGETMODES";
    case PPRSTATUS: return "PPRSTATUS";
    case PPWDATA: return "PPWDATA";
    default: return "?";
    }
}

int stat_ours(const char* path, struct stat* st)
{
    const std::string p = path;
    std::memset(st, 0, sizeof *st);
    std::string text;
    if (proc_dir(p)) {
        st->st_mode = S_IFDIR | 0555;
    } else if (kernel_port* port = node_port(p)) {
        st->st_mode = S_IFCHR | 0660;
        st->st_rdev = makedev(99, static_cast<unsigned>(port->number));
        st->st_gid = 7; // lp
    } else if (proc_text(p, text)) {
        st->st_mode = S_IFREG | 0444;
    } else {
        log_call("stat " + p + " ENOENT");
        return fail(ENOENT);
    }
    log_call("stat " + p);
    return 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (!ours(path))
        return real_open(path, flags, mode);
    set_up();
    return open_ours(path, flags);
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = open_mode(flags, ap);
    va_end(ap);
    if (!ours(path)) {
        static auto f = real<int (*)(int, const char*, int, ...)>("openat");
        return f(dirfd, path, flags, mode);
    }
    set_up();
    return open_ours(path, flags);
}

int close(int fd)
{
    if (fd >= 0 && fd < max_fd && k().texts_open[fd].used)
        k().texts_open[fd] = proc_file{};
    if (open_node* n = node_of(fd)) {
        // ppdev's release: a claim still held is let go, the registration ends.
        if (n->claimed) {
            n->port->claimed = false;
            log_call("close " + n->port->name + " (still claimed)");
        } else {
            log_call("close " + n->port->name);
        }
        unregister(*n);
        *n = open_node{};
    }
    return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    open_node* n = node_of(fd);
    if (n == nullptr) {
        static auto f = real<int (*)(int, unsigned long, ...)>("ioctl");
        return f(fd, request, arg);
    }
    const int err = ppdev_ioctl(*n, request, arg);
    if (request != PPRSTATUS && request != PPWDATA)
        log_call("ioctl " + n->port->name + " " + ioctl_name(request) + (err != 0 ? " " + errname(err) : ""));
    else if (err != 0)
        log_call("ioctl " + n->port->name + " " + ioctl_name(request) + " " + errname(err));
    return err != 0 ? fail(err) : 0;
}

ssize_t read(int fd, void* buf, size_t count)
{
    if (node_of(fd) != nullptr)
        violation("read on a parport node");
    if (fd >= 0 && fd < max_fd && k().texts_open[fd].used) {
        proc_file& f = k().texts_open[fd];
        const std::size_t n = std::min(count, f.text.size() - f.at);
        std::memcpy(buf, f.text.data() + f.at, n);
        f.at += n;
        return static_cast<ssize_t>(n);
    }
    static auto f = real<ssize_t (*)(int, void*, size_t)>("read");
    return f(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    if (node_of(fd) != nullptr)
        violation("write on a parport node");
    static auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
    return f(fd, buf, count);
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    if (node_of(fd) != nullptr)
        violation("lseek on a parport node");
    static auto f = real<off_t (*)(int, off_t, int)>("lseek");
    return f(fd, offset, whence);
}

// ppdev's nodes are driven by ioctl alone here: the library's waits (select) and
// descriptor flags (fcntl) on them are not expected.
int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (node_of(fd) != nullptr)
        violation("fcntl " + std::to_string(cmd) + " on a parport node");
    static auto f = real<int (*)(int, int, ...)>("fcntl");
    return f(fd, cmd, arg);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout)
{
    for (int fd = 0; fd < nfds && fd < max_fd; ++fd)
        if (node_of(fd) != nullptr && ((readfds != nullptr && FD_ISSET(fd, readfds)) ||
                                       (writefds != nullptr && FD_ISSET(fd, writefds)) ||
                                       (exceptfds != nullptr && FD_ISSET(fd, exceptfds))))
            violation("select on a parport node");
    static auto f = real<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
    return f(nfds, readfds, writefds, exceptfds, timeout);
}

// No I/O port is ever reached from a test.
int ioperm(unsigned long from, unsigned long num, int on) noexcept
{
    set_up();
    char what[80];
    std::snprintf(what, sizeof what, "ioperm 0x%lx %lu %d EPERM", from, num, on);
    log_call(what);
    return fail(EPERM);
}

int iopl(int level) noexcept
{
    set_up();
    log_call("iopl " + std::to_string(level) + " EPERM");
    return fail(EPERM);
}

int __xstat(int ver, const char* path, struct stat* st)
{
    if (!ours(path)) {
        static auto f = real<int (*)(int, const char*, struct stat*)>("__xstat");
        return f(ver, path, st);
    }
    set_up();
    return stat_ours(path, st);
}

int stat(const char* path, struct stat* st) noexcept
{
    if (!ours(path)) {
        static auto f = real<int (*)(const char*, struct stat*)>("stat");
        return f(path, st);
    }
    set_up();
    return stat_ours(path, st);
}

int access(const char* path, int how) noexcept
{
    if (!ours(path)) {
        static auto f = real<int (*)(const char*, int)>("access");
        return f(path, how);
    }
    set_up();
    struct stat st;
    if (stat_ours(path, &st) != 0)
        return -1;
    if ((how & (R_OK | W_OK)) != 0 && S_ISCHR(st.st_mode) && k().fault == "eacces") {
        log_call(std::string("access ") + path + " EACCES");
        return fail(EACCES);
    }
    log_call(std::string("access ") + path);
    return 0;
}

DIR* opendir(const char* path)
{
    if (!ours(path)) {
        static auto f = real<DIR* (*)(const char*)>("opendir");
        return f(path);
    }
    set_up();
    const std::string p = path;
    if (p != "/proc/sys/dev/parport" && p != "/proc/sys/dev/parport/")
        violation("opendir of " + p + ", which the scripted kernel does not expect");
    if (!k().driver) {
        log_call("opendir " + p + " ENOENT");
        errno = ENOENT;
        return nullptr;
    }
    auto* d = new fake_dir;
    d->names = {".", "..", "default"};
    for (const kernel_port& port : k().ports)
        d->names.push_back(port.name);
    k().dirs.push_back(d);
    log_call("opendir " + p);
    return reinterpret_cast<DIR*>(d);
}

fake_dir* dir_of(DIR* dir)
{
    for (fake_dir* d : k().dirs)
        if (reinterpret_cast<DIR*>(d) == dir)
            return d;
    return nullptr;
}

dirent* readdir(DIR* dir)
{
    fake_dir* d = dir_of(dir);
    if (d == nullptr) {
        static auto f = real<dirent* (*)(DIR*)>("readdir");
        return f(dir);
    }
    if (d->next == d->names.size())
        return nullptr;
    const std::string& name = d->names[d->next++];
    d->entry = dirent{};
    d->entry.d_ino = d->next;
    d->entry.d_type = DT_DIR;
    std::snprintf(d->entry.d_name, sizeof d->entry.d_name, "%s", name.c_str());
    return &d->entry;
}

dirent64* readdir64(DIR* dir)
{
    if (dir_of(dir) != nullptr)
        violation("readdir64 on the scripted /proc");
    static auto f = real<dirent64* (*)(DIR*)>("readdir64");
    return f(dir);
}

int closedir(DIR* dir)
{
    fake_dir* d = dir_of(dir);
    if (d == nullptr) {
        static auto f = real<int (*)(DIR*)>("closedir");
        return f(dir);
    }
    for (auto it = k().dirs.begin(); it != k().dirs.end(); ++it)
        if (*it == d) {
            k().dirs.erase(it);
            break;
        }
    delete d;
    log_call("closedir");
    return 0;
}

FILE* fopen(const char* path, const char* mode)
{
    if (!ours(path)) {
        static auto f = real<FILE* (*)(const char*, const char*)>("fopen");
        return f(path, mode);
    }
    set_up();
    const std::string p = path;
    std::string text = env("PPDEV_CONF");
    if (p == "/etc/ieee1284.conf" && std::getenv("PPDEV_CONF") != nullptr) {
        k().texts.push_back(std::make_unique<std::string>(text));
        log_call("fopen " + p);
        return fmemopen(&(*k().texts.back())[0], text.size(), "r");
    }
    if (p == "/etc/ieee1284.conf" || !proc_text(p, text)) {
        if (p != "/etc/ieee1284.conf" && !starts_with(p, "/proc/"))
            violation("fopen of " + p + ", which the scripted kernel does not expect");
        log_call("fopen " + p + " ENOENT");
        errno = ENOENT;
        return nullptr;
    }
    if (std::string(mode) != "r")
        violation("fopen of " + p + " with mode " + mode);
    k().texts.push_back(std::make_unique<std::string>(text));
    log_call("fopen " + p);
    return fmemopen(&(*k().texts.back())[0], text.size(), "r");
}

FILE* fopen64(const char* path, const char* mode)
{
    return fopen(path, mode);
}

} // extern "C"
