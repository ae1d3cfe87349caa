// The shipped program, end to end: run in a pseudo-terminal, as from a shell, with
// the test double of libieee1284 in front of it. As root, the program itself runs as
// an unprivileged user, so that even a failed preload could not reach the real ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tape/pulse_decode.h"
#include "scratch_dir.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct session {
    std::vector<std::string> args;
    std::vector<std::string> env;  // extra FAKE1284_* settings
    std::string bits;              // what the sender sends, as '0'/'1'
    std::string typed_ahead;       // typed before the program starts
    std::string typed_when_done;   // typed once the sender has sent every bit
    bool stdin_is_pipe = false;    // then typed_when_done goes into the pipe
};

struct outcome {
    int status = -1;            // exit status, or 128 + signal
    std::string output;         // what the terminal showed
    bool terminal_kept = false; // settings after the run equal those before
    std::string left_in_input;  // what the shell could still read afterwards
    std::string report;         // the test double's summary
};

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The shell's side, in the pseudo-terminal: runs the program as a foreground job,
// then checks the terminal and reads what input is left.
[[noreturn]] void shell(const scratch_dir& dir, const session& s, int go, int report, int input_pipe)
{
    char c;
    while (read(go, &c, 1) > 0) {
    }
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    std::vector<std::string> env = {"LD_PRELOAD=" FAKE1284_LIBRARY, "FAKE1284_BITS=" + dir.file("bits"),
                                    "FAKE1284_DONE=" + dir.file("done"), "FAKE1284_REPORT=" + dir.file("report")};
    env.insert(env.end(), s.env.begin(), s.env.end());
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (input_pipe >= 0)
            dup2(input_pipe, STDIN_FILENO);
        if (chdir(dir.path.c_str()) != 0)
            _exit(126);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(MORVANE_PROGRAM)}, envp;
        for (const std::string& a : s.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(MORVANE_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const int results[2] = {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
                            same_settings(before, after)};
    termios peek = after;
    peek.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 2;
    tcsetattr(STDIN_FILENO, TCSANOW, &peek);
    char left[32];
    const ssize_t n = read(STDIN_FILENO, left, sizeof left);
    if (write(report, results, sizeof results) < 0 || (n > 0 && write(report, left, static_cast<std::size_t>(n)) < 0))
        _exit(1);
    _exit(0);
}

outcome run(const scratch_dir& dir, const session& s)
{
    write_all(dir.file("bits"), s.bits);
    int go[2], report[2], input[2] = {-1, -1};
    if (pipe(go) != 0 || pipe(report) != 0 || (s.stdin_is_pipe && pipe(input) != 0))
        return {};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(go[1]);
        close(report[0]);
        if (input[1] >= 0)
            close(input[1]);
        shell(dir, s, go[0], report[1], input[0]);
    }
    close(go[0]);
    close(report[1]);
    if (input[0] >= 0)
        close(input[0]);
    outcome o;
    if (!s.typed_ahead.empty()) {
        if (write(master, s.typed_ahead.data(), s.typed_ahead.size()) < 0)
            ADD_FAILURE() << "cannot type ahead";
        // The terminal has taken the key once it has echoed it.
        for (pollfd fd{master, POLLIN, 0}; o.output.find(s.typed_ahead) == std::string::npos && poll(&fd, 1, 5000) > 0;) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            o.output.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(go[1]);

    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
        poll(fds, 2, 20);
        char buf[4096];
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                o.output.append(buf, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP))
            break;
        if (!typed && !s.typed_when_done.empty() && exists(dir.file("done"))) {
            typed = true;
            const int to = s.stdin_is_pipe ? input[1] : master;
            if (write(to, s.typed_when_done.data(), s.typed_when_done.size()) < 0)
                ADD_FAILURE() << "cannot type";
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end; output so far: " << o.output;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
    }
    int results[2] = {-1, 0};
    if (read(report[0], results, sizeof results) == sizeof results) {
        o.status = results[0];
        o.terminal_kept = results[1] != 0;
        char left[32];
        const ssize_t n = read(report[0], left, sizeof left);
        if (n > 0)
            o.left_in_input.assign(left, static_cast<std::size_t>(n));
    }
    for (pollfd fd{master, POLLIN, 0}; poll(&fd, 1, 50) > 0;) { // the rest of the output
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        o.output.append(buf, static_cast<std::size_t>(n));
    }
    waitpid(pid, nullptr, 0);
    close(master);
    close(report[0]);
    if (input[1] >= 0)
        close(input[1]);
    o.report = read_all(dir.file("report"));
    return o;
}

std::string random_bits(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bits;
    for (std::size_t i = 0; i < n; ++i)
        bits += (rng() & 1) ? '1' : '0';
    return bits;
}

// The image must hold exactly the first `count` bits sent, completed to a byte with 1s.
void expect_image_of(const scratch_dir& dir, const std::string& bits, std::size_t count)
{
    const std::string image = read_all(dir.file("image.tap"));
    const pulse_decoding decoded = decode_pulses(std::vector<std::uint8_t>(image.begin(), image.end()));
    EXPECT_TRUE(decoded.well_formed);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < count; ++i)
        expected.push_back(bits[i] == '1');
    expected.resize((count + 7) / 8 * 8, 1);
    EXPECT_EQ(decoded.bits, expected);
}

std::size_t acknowledged(const outcome& o)
{
    const std::size_t at = o.report.find("acknowledged=");
    return at == std::string::npos ? 0 : std::stoul(o.report.substr(at + 13));
}

const std::string banner = "Morvane v2.0\r\n"
                           "Start the tape player and type RUN on the Oric\r\n"
                           "Press a key on the PC to stop the transfert\r\n";

TEST(Program, WholeTransferInATerminal)
{
    scratch_dir dir;
    session s;
    s.bits = random_bits(5000, 1);
    s.typed_when_done = "q";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, banner) << "nothing echoed, nothing more printed";
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_EQ(o.left_in_input, "q") << "the stopping key is still there for the shell";
    EXPECT_EQ(acknowledged(o), s.bits.size());
    expect_image_of(dir, s.bits, s.bits.size());
    EXPECT_NE(o.report.find("exclusive=1 claimed=1 released=1 closed=1"), std::string::npos) << o.report;
}

TEST(Program, ArgumentsChangeNothing)
{
    scratch_dir dir;
    session s;
    s.args = {"--help", "-o", "other.tap", "image.tap"};
    s.bits = random_bits(77, 2);
    s.typed_when_done = "x";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, banner);
    EXPECT_FALSE(exists(dir.file("other.tap")));
    expect_image_of(dir, s.bits, s.bits.size());
}

TEST(Program, KeyTypedAheadStopsTheCapture)
{
    scratch_dir dir;
    session s;
    s.bits = random_bits(3000, 3);
    s.typed_ahead = "k";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_EQ(o.left_in_input, "k");
    EXPECT_LT(acknowledged(o), s.bits.size());
    expect_image_of(dir, s.bits, acknowledged(o));
}

TEST(Program, CtrlCEndsAtOnceAndPutsTheTerminalBack)
{
    scratch_dir dir;
    session s;
    s.bits = random_bits(100, 4);
    s.typed_when_done = "\x03";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 128 + SIGINT);
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_EQ(read_all(dir.file("image.tap")), "") << "no image is written";
    EXPECT_TRUE(exists(dir.file("image.tap")));
}

TEST(Program, EndOfAPipedInputIsTheKey)
{
    scratch_dir dir;
    session s;
    s.bits = random_bits(500, 5);
    s.stdin_is_pipe = true;
    s.typed_when_done = "\n";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    expect_image_of(dir, s.bits, s.bits.size());
}

struct port_case {
    const char* what;
    std::vector<std::string> env;
    std::string message;
    bool exclusive;
};

TEST(Program, PortThatCannotBeUsedLeavesTheImageAlone)
{
    const port_case cases[] = {
        {"no port at 0x378",
         {"FAKE1284_PORTS=parport1:0x278,parport2:0x3bc"},
         "no parallel port at 0x378: the kernel reports no parallel port, only parport1 at 0x278, parport2 at 0x3bc\r\n"
         "Enable the port at 0x378 in the BIOS set-up and load the drivers: sudo modprobe parport_pc ppdev\r\n"
         "To try morvane without an Oric or a port: morvane-demo\r\n",
         false},
        {"port at 0x378 listed after another",
         {"FAKE1284_PORTS=parport0:0x3bc,parport1:0x378"},
         "",
         true},
        {"open refused",
         {"FAKE1284_REFUSE=open:13"},
         "cannot open /dev/parport0: Permission denied\r\n"
         "Give your user read and write access to /dev/parport0: sudo usermod -aG lp $USER, then log in again.\r\n",
         false},
        {"claim refused",
         {"FAKE1284_REFUSE=claim:16"},
         "cannot claim /dev/parport0: Device or resource busy\r\n"
         "Another program or driver may hold the port (the lp printer driver, CUPS): stop it, or sudo rmmod lp.\r\n",
         true},
        {"exclusive access refused by the kernel", {"FAKE1284_REFUSE=excl"}, "", false},
        {"exclusive claim refused: the lp driver is registered", {"FAKE1284_REFUSE=claim-excl"}, "", false},
        {"open refused on the second port, the one at 0x378",
         {"FAKE1284_PORTS=parport0:0x3bc,parport1:0x378", "FAKE1284_REFUSE=open:13"},
         "cannot open /dev/parport1: Permission denied\r\n"
         "Give your user read and write access to /dev/parport1: sudo usermod -aG lp $USER, then log in again.\r\n",
         false},
    };
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        write_all(dir.file("image.tap"), "the previous capture");
        chmod(dir.file("image.tap").c_str(), 0666); // writable by the program's user
        session s;
        s.env = c.env;
        s.bits = "1011";
        s.typed_when_done = "q";
        const outcome o = run(dir, s);
        EXPECT_TRUE(o.terminal_kept);
        if (c.message.empty()) { // the port is usable after all
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.output, banner);
            expect_image_of(dir, s.bits, 4);
            EXPECT_NE(o.report.find(c.exclusive ? "exclusive=1" : "exclusive=0"), std::string::npos) << o.report;
            continue;
        }
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.output, c.message);
        EXPECT_EQ(read_all(dir.file("image.tap")), "the previous capture");
        EXPECT_EQ(o.report.find("reads=0 writes=0"), 0u) << o.report;
    }
}

TEST(Program, PortFailingMidCaptureKeepsWhatWasReceived)
{
    scratch_dir dir;
    session s;
    s.env = {"FAKE1284_FAIL_AFTER=400"};
    s.bits = random_bits(1000, 6);
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.output, banner +
                            "The port failed during the capture: reading the status lines: not available on this port\r\n"
                            "image.tap holds the bits received before the failure\r\n");
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_GT(acknowledged(o), 0u);
    EXPECT_LT(acknowledged(o), s.bits.size());
    expect_image_of(dir, s.bits, acknowledged(o));
}

} // namespace
