// The shipped program, end to end: run in a pseudo-terminal, as from a shell, with
// the test double of libieee1284 in front of it. As root, the program itself runs as
// an unprivileged user, so that even a failed preload could not reach the real ports;
// that user runs copies of the program and the double, staged where it can read them
// (the build tree may lie in a directory only root can enter).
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
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tape/pulse_decode.h"
#include "sanitizer_env.h"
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

constexpr uid_t unprivileged = 65534;

// Copies of the program and the double in a directory of their own under /tmp, open
// to every user, for the whole test run. Empty `error` when they are in place.
struct staged_programs {
    std::string dir, program, fake, error;
    staged_programs()
    {
        char name[] = "/tmp/morvane-programs-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0) {
            error = std::string("cannot make a directory for the program under /tmp: ") + std::strerror(errno);
            return;
        }
        dir = name;
        program = dir + "/morvane";
        fake = dir + "/libfake_ieee1284.so";
        for (const auto& [from, to] : {std::pair<std::string, std::string>{MORVANE_PROGRAM, program}, {FAKE1284_LIBRARY, fake}}) {
            std::ifstream in(from, std::ios::binary);
            std::ofstream out(to, std::ios::binary);
            if (!in || !(out << in.rdbuf()) || (out.close(), !out) || chmod(to.c_str(), 0755) != 0) {
                error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
                return;
            }
        }
    }
    ~staged_programs()
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
};

const staged_programs& staged()
{
    static const staged_programs programs;
    return programs;
}

// A program's process ends here when it cannot start, saying why on the terminal.
[[noreturn]] void cannot_start(const char* what, const std::string& path)
{
    const std::string why = std::string("cannot ") + what + " " + path + " as uid " + std::to_string(geteuid()) + ": " +
                            std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, why.data(), why.size()) < 0)
        _exit(127);
    _exit(127);
}

enum class moment { never, banner_shown, all_sent };

struct session {
    std::vector<std::string> args;
    std::vector<std::string> env;  // extra FAKE1284_* settings
    std::vector<std::string> wrapper; // a command that runs the program (strace ...)
    std::string bits;              // what the sender sends, as '0'/'1'
    std::string typed_ahead;       // typed before the program starts
    std::string typed_when_done;   // typed once the sender has sent every bit
    moment typed_at = moment::all_sent; // or as soon as the banner shows
    bool stdin_is_pipe = false;    // then typed_when_done goes into the pipe
    bool stdout_is_pipe = false;   // the output then comes through a pipe, not the terminal
    bool hangup_ignored = false;   // started with SIGHUP ignored, as by nohup
    int signal = 0;                // sent to the program at signal_at
    moment signal_at = moment::never;
    int second_signal = 0;         // sent second_after after the first
    std::chrono::microseconds second_after{0};
};

struct outcome {
    int status = -1;            // exit status, or 128 + signal
    std::string output;         // what the terminal (or the output pipe) showed
    std::chrono::microseconds signal_to_end{0}; // from the first signal to the program's end
    bool second_signal_delivered = false; // the program was still there to get it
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
[[noreturn]] void shell(const scratch_dir& dir, const session& s, int go, int report, int input_pipe,
                        int output_pipe)
{
    char c;
    while (read(go, &c, 1) > 0) {
    }
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    const std::string& program = staged().program;
    std::vector<std::string> env = {"LD_PRELOAD=" + staged().fake, "FAKE1284_BITS=" + dir.file("bits"),
                                    "FAKE1284_DONE=" + dir.file("done"), "FAKE1284_REPORT=" + dir.file("report")};
    add_sanitizer_env(env, !s.wrapper.empty());
    env.insert(env.end(), s.env.begin(), s.env.end());
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (input_pipe >= 0)
            dup2(input_pipe, STDIN_FILENO);
        if (output_pipe >= 0)
            dup2(output_pipe, STDOUT_FILENO);
        if (s.hangup_ignored)
            signal(SIGHUP, SIG_IGN);
        if (chdir(dir.path.c_str()) != 0)
            cannot_start("enter", dir.path);
        if (geteuid() == 0 && (setgid(unprivileged) != 0 || setuid(unprivileged) != 0))
            cannot_start("become an unprivileged user to run", program);
        if (access(staged().fake.c_str(), R_OK) != 0) // else the real library would be used
            cannot_start("read", staged().fake);
        std::vector<char*> argv, envp;
        for (const std::string& w : s.wrapper)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : s.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        cannot_start("run", argv[0]);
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
    if (write(report, results, sizeof results) < 0) // at once: it marks the program's end
        _exit(1);
    termios peek = after;
    peek.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 2;
    tcsetattr(STDIN_FILENO, TCSANOW, &peek);
    char left[32];
    const ssize_t n = read(STDIN_FILENO, left, sizeof left);
    if (n > 0 && write(report, left, static_cast<std::size_t>(n)) < 0)
        _exit(1);
    _exit(0);
}

outcome run(const scratch_dir& dir, const session& s)
{
    if (!staged().error.empty()) {
        ADD_FAILURE() << staged().error;
        return {};
    }
    write_all(dir.file("bits"), s.bits);
    int go[2], report[2], input[2] = {-1, -1}, output[2] = {-1, -1};
    if (pipe(go) != 0 || pipe(report) != 0 || (s.stdin_is_pipe && pipe(input) != 0) ||
        (s.stdout_is_pipe && pipe(output) != 0))
        return {};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(go[1]);
        close(report[0]);
        if (input[1] >= 0)
            close(input[1]);
        if (output[0] >= 0)
            close(output[0]);
        shell(dir, s, go[0], report[1], input[0], output[1]);
    }
    close(go[0]);
    close(report[1]);
    if (input[0] >= 0)
        close(input[0]);
    if (output[1] >= 0)
        close(output[1]);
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

    bool typed = false, signalled = false;
    std::chrono::steady_clock::time_point signalled_at;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fds[3] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}, {output[0], POLLIN, 0}};
        poll(fds, output[0] >= 0 ? 3 : 2, signalled || s.signal_at == moment::banner_shown ? 1 : 20);
        char buf[4096];
        for (const pollfd& fd : {fds[0], fds[2]}) {
            if (fd.fd < 0 || !(fd.revents & POLLIN))
                continue;
            const ssize_t n = read(fd.fd, buf, sizeof buf);
            if (n > 0)
                o.output.append(buf, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (signalled)
                o.signal_to_end = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - signalled_at);
            break;
        }
        const bool done = exists(dir.file("done"));
        const bool banner_shown = o.output.find("Press a key on the PC to stop the transfert") != std::string::npos;
        if (!signalled && s.signal != 0 &&
            (s.signal_at == moment::all_sent ? done : s.signal_at == moment::banner_shown && banner_shown)) {
            signalled = true;
            const pid_t program = tcgetpgrp(master); // the foreground job's group
            signalled_at = std::chrono::steady_clock::now();
            kill(-program, s.signal);
            if (s.second_signal != 0) {
                std::this_thread::sleep_for(s.second_after);
                o.second_signal_delivered = kill(-program, s.second_signal) == 0;
            }
            if (s.hangup_ignored) // time for an ignored signal to do harm, before the key
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!typed && !s.typed_when_done.empty() && (s.signal == 0 || signalled) &&
            (s.typed_at == moment::all_sent ? done : banner_shown)) {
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
    for (pollfd fd{output[0], POLLIN, 0}; output[0] >= 0 && poll(&fd, 1, 50) > 0;) {
        char buf[4096];
        const ssize_t n = read(output[0], buf, sizeof buf);
        if (n <= 0)
            break;
        o.output.append(buf, static_cast<std::size_t>(n));
    }
    waitpid(pid, nullptr, 0);
    close(master);
    close(report[0]);
    if (input[1] >= 0)
        close(input[1]);
    if (output[0] >= 0)
        close(output[0]);
    o.report = read_all(dir.file("report"));
    if (o.status == 127)
        ADD_FAILURE() << "the program could not start: " << o.output;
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

std::string interrupted(std::size_t bits)
{
    return "The capture was interrupted\r\nimage.tap holds the " + std::to_string(bits) +
           (bits == 1 ? " bit" : " bits") + " received until then\r\n";
}

// The count the program gives when interrupted (the double reports nothing then: a
// process ended by a signal runs no exit handlers).
std::size_t said_received(const outcome& o)
{
    const std::size_t at = o.output.find("image.tap holds the ");
    return at == std::string::npos ? 0 : std::stoul(o.output.substr(at + 20));
}

struct stop_case {
    const char* what;
    int sig;
    const char* typed; // the key that sends it, or nullptr for kill(2)
    moment at;
};

// A stop signal ends the capture as the key does, keeps every bit received, and ends
// the program by that signal, the terminal put back.
TEST(Program, StopSignalsKeepWhatWasReceived)
{
    const stop_case cases[] = {
        {"Ctrl-C while the bits come", SIGINT, "\x03", moment::banner_shown},
        {"Ctrl-C once all is sent", SIGINT, "\x03", moment::all_sent},
        {"SIGTERM while the bits come", SIGTERM, nullptr, moment::banner_shown},
        {"SIGHUP once all is sent", SIGHUP, nullptr, moment::all_sent},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        session s;
        s.bits = random_bits(c.at == moment::all_sent ? 1000 : 400000, 4);
        if (c.typed != nullptr) {
            s.typed_when_done = c.typed;
            s.typed_at = c.at;
        } else {
            s.signal = c.sig;
            s.signal_at = c.at;
        }
        const outcome o = run(dir, s);
        EXPECT_EQ(o.status, 128 + c.sig);
        EXPECT_TRUE(o.terminal_kept);
        const std::size_t received = said_received(o);
        if (c.at == moment::all_sent) {
            EXPECT_EQ(received, s.bits.size());
        }
        EXPECT_EQ(o.output, banner + interrupted(received));
        expect_image_of(dir, s.bits, received);
    }
}

// A second signal at any moment after the first cannot cut the image short: it is
// held off until the image is flushed, and after that ends the program at once.
TEST(Program, SecondSignalCannotCutTheImageShort)
{
    std::mt19937 rng(13);
    std::chrono::microseconds window{0};
    int held_off = 0, after_flush = 0, too_late = 0;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        scratch_dir dir;
        session s;
        s.bits = random_bits(150000, 100 + static_cast<unsigned>(trial));
        s.signal = SIGTERM;
        s.signal_at = moment::all_sent;
        if (trial > 0) { // the first trial measures how long the ending takes
            s.second_signal = SIGINT;
            s.second_after = std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, std::max<long>(1, window.count()))(rng));
        }
        const outcome o = run(dir, s);
        if (trial == 0)
            window = o.signal_to_end;
        EXPECT_TRUE(o.status == 128 + SIGTERM || o.status == 128 + SIGINT) << o.status;
        if (trial > 0) {
            held_off += o.second_signal_delivered && o.status == 128 + SIGTERM;
            after_flush += o.status == 128 + SIGINT;
            too_late += !o.second_signal_delivered;
        }
        EXPECT_TRUE(o.terminal_kept);
        if (o.status == 128 + SIGTERM) { // else the second signal ended it while it said so
            EXPECT_EQ(o.output, banner + interrupted(s.bits.size()));
        }
        expect_image_of(dir, s.bits, s.bits.size());
    }
    std::printf("a second signal within %lld us of the first: held off %d times, came after the flush %d times, "
                "found the program ended %d times\n",
                static_cast<long long>(window.count()), held_off, after_flush, too_late);
}

// nohup and trap '' leave SIGHUP ignored: it must not stop the capture.
TEST(Program, IgnoredHangupStaysIgnored)
{
    scratch_dir dir;
    session s;
    s.bits = random_bits(2000, 8);
    s.hangup_ignored = true;
    s.signal = SIGHUP;
    s.signal_at = moment::all_sent;
    s.typed_when_done = "q";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, banner);
    EXPECT_EQ(o.left_in_input, "q");
    expect_image_of(dir, s.bits, s.bits.size());
}

// morvane | tee log: the messages are in the pipe while the capture waits for its key.
TEST(Program, MessagesReachAPipeBeforeTheKey)
{
    scratch_dir dir;
    session s;
    s.stdout_is_pipe = true;
    s.signal = SIGCONT; // harmless: it only marks the moment the banner came through
    s.signal_at = moment::banner_shown;
    s.typed_when_done = "q";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, "Morvane v2.0\n"
                        "Start the tape player and type RUN on the Oric\n"
                        "Press a key on the PC to stop the transfert\n");
    EXPECT_GT(o.signal_to_end.count(), 0) << "the banner came before the program ended";
}

// How many times a system call was made, from strace -c's summary.
long calls_of(const std::string& summary, const std::string& name)
{
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() >= 5 && w.back() == name)
            return std::stol(w[3]);
    }
    return 0;
}

// The keyboard check between two status reads costs no system call while no key is
// waiting: 200,000 bits from an instant sender, standard input an open pipe.
TEST(Program, KeyCheckMakesNoSystemCallPerBit)
{
    const char* strace = "/usr/bin/strace";
    ASSERT_EQ(access(strace, X_OK), 0) << strace << ": " << std::strerror(errno) << " (./dev deps installs it)";
    scratch_dir dir;
    session s;
    s.bits = random_bits(200000, 9);
    s.stdin_is_pipe = true;
    s.typed_when_done = "\n";
    s.wrapper = {strace, "-c", "-o", dir.file("calls"), "-e", "trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait"};
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0) << o.output;
    expect_image_of(dir, s.bits, s.bits.size());
    const std::string summary = read_all(dir.file("calls"));
    ASSERT_NE(summary.find("total"), std::string::npos) << "strace made no summary: " << o.output << summary;
    long checks = 0;
    for (const char* name : {"poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait"})
        checks += calls_of(summary, name);
    EXPECT_LE(checks, 200) << summary;
    std::printf("key checks by system call for 200000 bits: %ld\n", checks);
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
         "no parallel port at 0x378: the kernel reports only parport1 at 0x278, parport2 at 0x3bc\r\n"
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
