// The shipped program and its port, end to end, twice over: with the real libieee1284
// in front of a scripted kernel (the ppdev driver and the files the library reads, in
// fake_ppdev.cpp), and with the double of the library itself (fake_ieee1284.cpp). Both
// must give the same messages, statuses and images, so the library's double cannot
// drift from what the real library does. As root, the program runs as an unprivileged
// user (and, for the check that no raw port access reaches the kernel, also as a root
// that the kernel refuses it).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "port_run.h"

namespace {

using namespace port_run;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether the line is one of these calls, where # stands for a number.
bool is_one_of(const std::string& line, std::initializer_list<const char*> calls)
{
    for (const char* call : calls) {
        std::size_t at = 0;
        for (const char* c = call;; ++c) {
            if (*c == '#') {
                const std::size_t digits = at;
                while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])))
                    ++at;
                if (at == digits)
                    break;
            } else if (*c == '\0') {
                if (at == line.size())
                    return true;
                break;
            } else if (at == line.size() || line[at++] != *c) {
                break;
            }
        }
    }
    return false;
}

// The log with the counts of a transfer left out, for comparing call orders.
std::string calls_of(const std::string& log)
{
    std::string calls;
    for (const std::string& line : lines_of(log)) {
        if (is_one_of(line, {"transfer reads=# writes=#"}))
            calls += "transfer\n";
        else if (is_one_of(line, {"end acknowledged=#"}))
            calls += "end\n";
        else
            calls += line + "\n";
    }
    return calls;
}

// What the kernel's rules and the library's ask, whatever happened: no status read or
// data write outside a claim, no claim on a port already claimed, and, when the program
// ends by itself, every node it opened released and closed.
void expect_port_rules(const outcome& o, bool ended_by_itself)
{
    EXPECT_EQ(o.log.find("VIOLATION"), std::string::npos) << o.log;
    bool claimed = false;
    int open = 0;
    for (const std::string& line : lines_of(o.log)) {
        if (is_one_of(line, {"open /dev/parport# r", "open /dev/parport# rw", "open parport# exclusive",
                             "open parport# shared"})) {
            ++open;
        } else if (is_one_of(line, {"ioctl parport# PPCLAIM", "claim parport#"})) {
            EXPECT_FALSE(claimed) << "claimed twice:\n" << o.log;
            claimed = true;
        } else if (is_one_of(line, {"ioctl parport# PPRELEASE", "ioctl parport# PPRELEASE ENODEV", "release parport#"})) {
            claimed = false;
        } else if (line.compare(0, 6, "close ") == 0) {
            --open;
            claimed = false; // the kernel lets a claim go with the node
        } else if (line.compare(0, 8, "transfer") == 0) {
            EXPECT_TRUE(claimed) << "port accessed outside a claim:\n" << o.log;
        }
    }
    if (ended_by_itself) {
        EXPECT_FALSE(claimed) << "the port is still claimed at the end:\n" << o.log;
        EXPECT_EQ(open, 0) << "a node is still open at the end:\n" << o.log;
    }
}

// These calls, each a whole line (a transfer with any counts), in this order, among others.
void expect_calls_in_order(const std::string& log, const std::vector<std::string>& calls)
{
    const std::vector<std::string> lines = lines_of(log);
    std::size_t at = 0;
    for (const std::string& call : calls) {
        while (at < lines.size() && lines[at] != call && !(call == "transfer" && lines[at].compare(0, 9, "transfer ") == 0))
            ++at;
        if (at == lines.size()) {
            ADD_FAILURE() << "no \"" << call << "\" where expected in:\n" << log;
            return;
        }
        ++at;
    }
}

// What the real library asks of the kernel on a clean run, as observed: the detection
// (a read-only open, a claim and release, the raw-access probes, /proc), then the open
// with its trial claim, the claim for the run, and the release and close at the end.
const std::string clean_run_calls = "start\n"
                                    "fopen /etc/ieee1284.conf ENOENT\n"
                                    "open /dev/parport0 r\n"
                                    "ioctl parport0 PPCLAIM\n"
                                    "ioctl parport0 PPRELEASE\n"
                                    "close parport0\n"
                                    "ioperm 0x378 3 1 EPERM\n"
                                    "open /dev/port rw EACCES\n"
                                    "stat /proc/sys/dev/parport\n"
                                    "opendir /proc/sys/dev/parport\n"
                                    "open /proc/sys/dev/parport/parport0/base-addr r\n"
                                    "open /proc/sys/dev/parport/parport0/irq r\n"
                                    "closedir\n"
                                    "open /dev/parport0 rw\n"
                                    "ioctl parport0 PPEXCL\n"
                                    "ioctl parport0 PPCLAIM\n"
                                    "ioctl parport0 PPGETMODES\n"
                                    "ioctl parport0 PPRELEASE\n"
                                    "ioctl parport0 PPCLAIM\n"
                                    "transfer\n"
                                    "ioctl parport0 PPRELEASE\n"
                                    "close parport0\n"
                                    "end\n";

const std::string library_clean_run_calls = "find_ports\n"
                                            "open parport0 exclusive\n"
                                            "claim parport0\n"
                                            "transfer\n"
                                            "release parport0\n"
                                            "close parport0\n"
                                            "end\n";

TEST(PortKernel, WholeTransferThroughTheRealLibrary)
{
    session s;
    s.bits = random_bits(3000, 1);
    s.typed_when_done = "q";
    under_both(s, [&](const scratch_dir& dir, double_kind kind, const outcome& o) {
        expect_whole_capture(dir, s, o);
        expect_port_rules(o, true);
        EXPECT_EQ(calls_of(o.log), kind == double_kind::kernel ? clean_run_calls : library_clean_run_calls);
    });
}

struct fault_case {
    const char* what;
    std::vector<std::string> kernel_env;
    std::vector<std::string> library_env;
    int status;
    std::string message; // instead of the banner when status is 1, why the port failed when 3
    std::vector<std::string> kernel_calls; // in this order in the kernel's log
};

// Every case under each double, with that double's settings, over an image.tap from
// before: the status, the port rules kept, the kernel's calls in their order, and what
// the status says: 1, the message at once, the terminal put back and image.tap left as
// it was; 0, a whole capture; 3, the bits taken before the failure.
void expect_under_both(const std::vector<fault_case>& cases, const std::string& bits, const std::string& key)
{
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        s.env = c.kernel_env;
        s.env.insert(s.env.end(), c.library_env.begin(), c.library_env.end());
        s.bits = bits;
        s.typed_when_done = key;
        s.image_before = "the previous capture";
        under_both(s, [&](const scratch_dir& dir, double_kind kind, const outcome& o) {
            EXPECT_EQ(o.status, c.status);
            if (c.status == 1) {
                EXPECT_EQ(o.output, "");
                EXPECT_EQ(o.errors, from_morvane(c.message));
                EXPECT_TRUE(o.terminal_kept);
                EXPECT_LT(o.seconds, 1.0) << "a port that cannot be used is reported within a second";
                EXPECT_EQ(read_all(dir.file("image.tap")), s.image_before);
                EXPECT_EQ(o.log.find("transfer"), std::string::npos) << o.log;
            } else if (c.status == 3) {
                expect_failed_mid_capture(dir, s, o, c.message);
            } else {
                expect_whole_capture(dir, s, o);
            }
            expect_port_rules(o, true);
            if (kind == double_kind::kernel)
                expect_calls_in_order(o.log, c.kernel_calls);
        });
    }
}

const std::string demo_note = "To try morvane without an Oric or a port: morvane-demo\r\n";

// Faults at the start: nothing captured, image.tap left as it was, and the port left
// released and closed.
TEST(PortKernel, PortThatCannotBeUsedIsExplainedAndLeavesTheImageAlone)
{
    expect_under_both({
        {"only a port at 0x278",
         {"PPDEV_PORTS=parport0:0x278"},
         {"FAKE1284_PORTS=parport0:0x278"},
         1,
         "no parallel port at 0x378: the kernel reports only parport0 at 0x278\r\n"
         "Enable the port at 0x378 in the BIOS set-up and load the drivers: sudo modprobe parport_pc ppdev\r\n" +
             demo_note,
         {}},
        {"parport_pc loaded, no port found",
         {"PPDEV_PORTS="},
         {"FAKE1284_PORTS="},
         1,
         "no parallel port at 0x378: the kernel reports no parallel port\r\n"
         "Enable the port at 0x378 in the BIOS set-up and load the drivers: sudo modprobe parport_pc ppdev\r\n" +
             demo_note,
         {}},
        {"no parport driver at all: the library makes up ports on /dev/port",
         {"PPDEV_PORTS=none"},
         {"FAKE1284_PORTS=none"},
         1,
         "no parallel port at 0x378: the kernel has no parallel port driver (parport_pc is not loaded)\r\n"
         "Load the drivers: sudo modprobe parport_pc ppdev\r\n" +
             demo_note,
         {"stat /proc/sys/dev/parport ENOENT"}},
        {"parport_pc without ppdev: no /dev/parport0",
         {"PPDEV_NODES=0"},
         {"FAKE1284_REFUSE=open:2"},
         1,
         "cannot open /dev/parport0: No such file or directory (the ppdev driver is not loaded)\r\n"
         "Load the drivers: sudo modprobe parport_pc ppdev\r\n" +
             demo_note,
         {"open /dev/parport0 r ENOENT", "open /dev/parport0 rw ENOENT"}},
        {"no read and write access to /dev/parport0",
         {"PPDEV_FAULT=eacces"},
         {"FAKE1284_REFUSE=open:13"},
         1,
         "cannot open /dev/parport0: Permission denied\r\n"
         "Give your user read and write access to /dev/parport0: sudo usermod -aG lp $USER, then log in again.\r\n",
         {"open /dev/parport0 r EACCES", "open /dev/parport0 rw EACCES"}},
        {"/dev/parport0 readable, not writable: the library's detection passes, its open does not",
         {"PPDEV_FAULT=eacces-rw"},
         {"FAKE1284_REFUSE=open:13"},
         1,
         "cannot open /dev/parport0: Permission denied\r\n"
         "Give your user read and write access to /dev/parport0: sudo usermod -aG lp $USER, then log in again.\r\n",
         {"open /dev/parport0 r", "ioctl parport0 PPCLAIM", "close parport0", "open /dev/parport0 rw EACCES"}},
        {"the port at 0x378 is the second one, not readable",
         {"PPDEV_PORTS=parport0:0x3bc,parport1:0x378", "PPDEV_FAULT=eacces"},
         {"FAKE1284_PORTS=parport0:0x3bc,parport1:0x378", "FAKE1284_REFUSE=open:13"},
         1,
         "cannot open /dev/parport1: Permission denied\r\n"
         "Give your user read and write access to /dev/parport1: sudo usermod -aG lp $USER, then log in again.\r\n",
         {"open /dev/parport1 rw EACCES"}},
        {"ppdev disallowed in /etc/ieee1284.conf",
         {"PPDEV_CONF=# no ppdev here\ndisallow method ppdev\n"},
         {"FAKE1284_REFUSE=conf"},
         1,
         "cannot open /dev/parport0: libieee1284 does not use ppdev for it\r\n"
         "If /etc/ieee1284.conf says \"disallow method ppdev\", remove that line.\r\n",
         {"fopen /etc/ieee1284.conf", "open /dev/parport0 r", "ioperm 0x378 3 1 EPERM", "open /dev/parport0 rw",
          "close parport0"}},
        {"another program holds the port",
         {"PPDEV_FAULT=held"},
         {"FAKE1284_REFUSE=held"},
         1,
         "cannot claim /dev/parport0: another program holds the port (it stayed busy for half a second)\r\n"
         "Another program or driver may hold the port (the lp printer driver, CUPS): stop it, or sudo rmmod lp.\r\n",
         {"ioctl parport0 PPCLAIM EINTR", "ioctl parport0 PPEXCL", "ioctl parport0 PPCLAIM ENXIO", "close parport0",
          "open /dev/parport0 rw", "ioctl parport0 PPCLAIM EINTR", "close parport0"}},
        {"another program holds the port exclusively (a second morvane)",
         {"PPDEV_FAULT=held-excl"},
         {"FAKE1284_REFUSE=held-excl"},
         1,
         "cannot claim /dev/parport0: another program holds the port exclusively\r\n"
         "Another program or driver may hold the port (the lp printer driver, CUPS): stop it, or sudo rmmod lp.\r\n",
         {"ioctl parport0 PPCLAIM ENXIO", "ioctl parport0 PPEXCL", "ioctl parport0 PPCLAIM ENXIO", "close parport0",
          "open /dev/parport0 rw", "ioctl parport0 PPCLAIM ENXIO", "close parport0"}},
    }, "1011", "q");
}

// Usable after all: the port is shared when it cannot be held alone, and found where
// it is listed.
TEST(PortKernel, PortUsableOnlySharedOrListedSecond)
{
    expect_under_both({
        {"the lp driver registered on the port: the exclusive registration is refused",
         {"PPDEV_FAULT=lp"},
         {"FAKE1284_REFUSE=lp"},
         0,
         "",
         {"ioctl parport0 PPEXCL", "ioctl parport0 PPCLAIM ENXIO", "close parport0", "open /dev/parport0 rw",
          "ioctl parport0 PPCLAIM", "ioctl parport0 PPGETMODES", "ioctl parport0 PPRELEASE", "ioctl parport0 PPCLAIM",
          "transfer", "ioctl parport0 PPRELEASE", "close parport0"}},
        {"the port at 0x378 listed after another one, which another program holds",
         {"PPDEV_PORTS=parport0:0x3bc,parport1:0x378", "PPDEV_FAULT=held"},
         {"FAKE1284_PORTS=parport0:0x3bc,parport1:0x378"},
         0,
         "",
         {"ioctl parport0 PPCLAIM EINTR", "open /dev/parport1 rw", "ioctl parport1 PPEXCL", "ioctl parport1 PPCLAIM",
          "transfer", "ioctl parport1 PPRELEASE", "close parport1"}},
    }, random_bits(500, 2), "q");
}

// The port fails during the capture: status 3, the image holds every bit taken before,
// and the port is released and closed all the same.
TEST(PortKernel, PortFailingMidCaptureKeepsWhatCameBefore)
{
    expect_under_both({
        {"a status read fails",
         {"PPDEV_FAULT=eio:400"},
         {"FAKE1284_FAIL_AFTER=399", "FAKE1284_FAIL_ERRNO=5"},
         3,
         "Input/output error",
         {"ioctl parport0 PPRSTATUS EIO", "ioctl parport0 PPRELEASE", "close parport0"}},
        {"the port goes away (its node vanishes)",
         {"PPDEV_FAULT=vanish:400"},
         {"FAKE1284_FAIL_AFTER=399", "FAKE1284_FAIL_ERRNO=19"},
         3,
         "No such device",
         {"ioctl parport0 PPRSTATUS ENODEV", "ioctl parport0 PPRELEASE ENODEV", "close parport0 (still claimed)"}},
    }, random_bits(1000, 3), "");
}

// Ctrl-C ends the program by its signal, with the terminal put back; the kernel lets
// the claim go when it closes the node at the process's end.
TEST(PortKernel, CtrlCDuringTheCapture)
{
    session s;
    s.bits = random_bits(200, 4);
    s.typed_when_done = "\x03";
    under_both(s, [](const scratch_dir&, double_kind, const outcome& o) {
        EXPECT_EQ(o.status, 128 + SIGINT);
        EXPECT_TRUE(o.terminal_kept);
        EXPECT_EQ(o.output.find("Morvane v2.0\r\n"), 0u) << o.output;
        // Ended by the signal, but only after the port was released and closed.
        expect_port_rules(o, true);
    });
}

// No system call for raw port access ever reaches the kernel: the library's probes
// (ioperm, /dev/port) stop at the scripted kernel, as strace, which sees the real
// system calls, shows, on a clean run and with no parport driver (where the library
// makes up ports on /dev/port), unprivileged and, when the tests run as root, as root
// (which the library takes as leave to use raw port I/O).
TEST(PortKernel, NoRawPortAccessReachesTheKernel)
{
    if (!exists("/usr/bin/strace"))
        FAIL() << "strace is not installed: ./dev deps installs it";
    const std::vector<std::vector<std::string>> settings = {{}, {"PPDEV_PORTS=none"}};
    for (const bool as_root : {false, true}) {
        if (as_root && geteuid() != 0)
            continue;
        for (const std::vector<std::string>& env : settings) {
            SCOPED_TRACE(std::string(env.empty() ? "a clean run" : env[0]) + (as_root ? ", as root" : ""));
            scratch_dir dir;
            session s;
            s.kind = double_kind::kernel;
            s.env = env;
            s.bits = random_bits(100, 5);
            s.typed_when_done = "q";
            s.strace = {"-f", "-qq", "-o", dir.file("trace"), "-e", "trace=ioperm,iopl,open,openat",
                        // An ioperm or iopl that got through would be recorded, not carried out.
                        "-e", "inject=ioperm,iopl:error=EPERM"};
            s.as_root = as_root;
            const outcome o = run(dir, s);
            EXPECT_EQ(o.status, env.empty() ? 0 : 1) << o.output;
            const std::string trace = read_all(dir.file("trace"));
            ASSERT_NE(trace.find("openat("), std::string::npos) << "strace recorded nothing:\n" << trace;
            EXPECT_EQ(trace.find("ioperm("), std::string::npos) << trace;
            EXPECT_EQ(trace.find("iopl("), std::string::npos) << trace;
            EXPECT_EQ(trace.find("\"/dev/port\""), std::string::npos) << trace;
            EXPECT_EQ(trace.find("\"/dev/parport"), std::string::npos) << "the nodes are the scripted kernel's:\n" << trace;
            EXPECT_NE(o.log.find("ioperm 0x378 3 1 EPERM\n"), std::string::npos) << "the library did try:\n" << o.log;
            EXPECT_NE(o.log.find("open /dev/port rw EACCES\n"), std::string::npos) << o.log;
        }
    }
}

} // namespace
