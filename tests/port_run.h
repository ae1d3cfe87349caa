// Runs the shipped program as from a shell, in a pseudo-terminal, with a test double of
// the port preloaded in front of it: either the double of libieee1284
// (fake_ieee1284.cpp), or the scripted kernel (fake_ppdev.cpp) under the real
// libieee1284. As root, the program runs as an unprivileged user, so that even a
// failed preload could not reach the real ports (or, when a test asks, as a root that
// the kernel refuses raw port access); it runs copies of the program and the doubles,
// staged where that user can read them (the build tree may lie in a directory only
// root can enter). A program that cannot start says why and ends with status 127.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sanitizer_env.h"
#include "scratch_dir.h"
#include "tape/sources/pulse_decode.h"

namespace port_run {

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_all(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

constexpr uid_t unprivileged = 65534;

// Copies of the program and both doubles in a directory of their own under /tmp, open
// to every user, for the whole test run. Empty `error` when they are in place.
struct stage {
    std::string dir, program, kernel_double, library_double, error;
    stage()
    {
        char name[] = "/tmp/morvane-programs-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0) {
            error = std::string("cannot make a directory for the program under /tmp: ") + std::strerror(errno);
            return;
        }
        dir = name;
        program = copy(MORVANE_PROGRAM, "morvane");
        kernel_double = copy(KERNEL_DOUBLE, "libfake_ppdev.so");
        library_double = copy(FAKE1284_LIBRARY, "libfake_ieee1284.so");
    }
    ~stage()
    {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    stage(const stage&) = delete;
    stage& operator=(const stage&) = delete;
    std::string copy(const std::string& from, const char* name)
    {
        const std::string to = dir + "/" + name;
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        if (error.empty() && (!in || !(out << in.rdbuf()) || (out.close(), !out) || chmod(to.c_str(), 0755) != 0))
            error = "cannot copy " + from + " to " + to + ": " + std::strerror(errno);
        return to;
    }
    // Made in the test's own process, never in a child that ends without removing it.
    static const stage& get()
    {
        static const stage s;
        return s;
    }
};

enum class double_kind { library, kernel };

inline constexpr double_kind both[] = {double_kind::kernel, double_kind::library};

inline const char* name_of(double_kind kind)
{
    return kind == double_kind::kernel ? "the real libieee1284 over the scripted kernel" : "the double of libieee1284";
}

enum class moment { never, banner_shown, all_sent };

struct session {
    double_kind kind = double_kind::library;
    std::vector<std::string> args;     // after the program's name
    std::vector<std::string> env;      // NAME=value; each double reads its own (PPDEV_*, FAKE1284_*)
    std::vector<std::string> strace;   // when set, the program runs under strace with these options
    std::string bits;                  // what the sender sends, as '0'/'1'
    std::string image_before;          // an image.tap from before, when not empty
    std::string typed_ahead;           // typed before the program starts
    std::string typed_when_done;       // typed once the sender has sent every bit
    moment typed_at = moment::all_sent; // or as soon as the banner shows
    std::chrono::milliseconds typed_later{0}; // typed this long after that moment
    bool stdin_is_pipe = false;        // then typed_when_done goes into the pipe
    bool stdout_is_pipe = false;       // the output then comes through a pipe, not the terminal
    bool stderr_on_terminal = false;   // else standard error is a pipe of its own (outcome.errors)
    bool hangup_ignored = false;       // started with SIGHUP ignored, as by nohup
    bool as_root = false;              // when the tests run as root, so does the program, without raw port access
    bool port_left_alone = false;      // the program must not touch the port: the double records no call
    int signal = 0;                    // sent to the program at signal_at
    moment signal_at = moment::never;
    int second_signal = 0;             // sent second_after after the first
    std::chrono::microseconds second_after{0};
};

struct outcome {
    int status = -1;            // exit status, or 128 + signal
    std::string output;         // what the terminal (or the output pipe) showed
    std::string errors;         // standard error, when it was not the terminal
    bool terminal_kept = false; // settings after the run equal those before
    std::string left_in_input;  // what the shell could still read afterwards
    double seconds = 0;         // from the start of the program to its end
    std::chrono::microseconds signal_to_end{0}; // from the first signal to the program's end
    bool second_signal_delivered = false;       // the program was still there to get it
    std::string log;            // the double's record of the calls, in order
    std::string report;         // the double of libieee1284's summary at exit
};

inline bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

inline const std::string& double_of(double_kind kind)
{
    return kind == double_kind::kernel ? stage::get().kernel_double : stage::get().library_double;
}

// The command line and the environment: the double's settings, a sanitizer build's,
// and the double preloaded in front of the program (not of strace).
inline std::vector<std::string> command_line(const scratch_dir& dir, const session& s, std::vector<std::string>& env)
{
    const bool kernel = s.kind == double_kind::kernel;
    const std::string prefix = kernel ? "PPDEV_" : "FAKE1284_";
    env = {prefix + "BITS=" + dir.file("bits"), prefix + "DONE=" + dir.file("done"), prefix + "LOG=" + dir.file("log")};
    if (!kernel)
        env.push_back("FAKE1284_REPORT=" + dir.file("report"));
    env.insert(env.end(), s.env.begin(), s.env.end());
    add_sanitizer_env(env, !s.strace.empty());
    const std::string preload = "LD_PRELOAD=" + double_of(s.kind);
    std::vector<std::string> args;
    if (s.strace.empty()) {
        env.push_back(preload);
    } else {
        args = {"/usr/bin/strace"};
        args.insert(args.end(), s.strace.begin(), s.strace.end());
        args.insert(args.end(), {"-E", preload});
    }
    args.push_back(stage::get().program);
    args.insert(args.end(), s.args.begin(), s.args.end());
    return args;
}

// A root that the kernel refuses raw port access (ioperm, iopl, /dev/port) whatever
// the program does, for it and everything it starts.
inline bool without_raw_port_io()
{
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
    caps[CAP_SYS_RAWIO / 32].effective &= ~bit;
    caps[CAP_SYS_RAWIO / 32].permitted &= ~bit;
    caps[CAP_SYS_RAWIO / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, caps) == 0;
}

// A program's process ends here when it cannot start, saying why on the terminal.
[[noreturn]] inline void cannot_start(const char* what, const std::string& path)
{
    const std::string why = std::string("cannot ") + what + " " + path + " as uid " + std::to_string(geteuid()) + ": " +
                            std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, why.data(), why.size()) < 0)
        _exit(127);
    _exit(127);
}

// The program's own process, its descriptors set: in `dir`, as an unprivileged user when
// the tests run as root (or as a root without raw port access, when the session asks),
// with the double in front of it.
[[noreturn]] inline void exec_program(const scratch_dir& dir, const session& s, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env)
{
    if (chdir(dir.path.c_str()) != 0)
        cannot_start("enter", dir.path);
    if (geteuid() == 0 && s.as_root && !without_raw_port_io())
        cannot_start("drop raw port access to run", stage::get().program);
    if (geteuid() == 0 && !s.as_root && (setgroups(0, nullptr) != 0 || setgid(unprivileged) != 0 || setuid(unprivileged) != 0))
        cannot_start("become an unprivileged user to run", stage::get().program);
    if (access(double_of(s.kind).c_str(), R_OK) != 0) // else the real library would be used
        cannot_start("read", double_of(s.kind));
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    cannot_start("run", argv[0]);
}

// The shell's side, in the pseudo-terminal: runs the program as a foreground job,
// then checks the terminal and reads what input is left.
[[noreturn]] inline void shell(const scratch_dir& dir, const session& s, int go, int report, int input_pipe,
                               int output_pipe, int error_pipe)
{
    char c;
    while (read(go, &c, 1) > 0) {
    }
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    std::vector<std::string> env;
    const std::vector<std::string> args = command_line(dir, s, env);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (input_pipe >= 0)
            dup2(input_pipe, STDIN_FILENO);
        if (output_pipe >= 0)
            dup2(output_pipe, STDOUT_FILENO);
        if (error_pipe >= 0)
            dup2(error_pipe, STDERR_FILENO);
        if (s.hangup_ignored)
            signal(SIGHUP, SIG_IGN);
        exec_program(dir, s, args, env);
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    const long micros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    const long results[3] = {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
                             same_settings(before, after), micros};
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

// Appends what is there to read on fd, until it has been quiet for 50 ms.
inline void drain(int fd, std::string& to)
{
    for (pollfd p{fd, POLLIN, 0}; fd >= 0 && poll(&p, 1, 50) > 0;) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        to.append(buf, static_cast<std::size_t>(n));
    }
}

inline void close_all(std::initializer_list<int> fds)
{
    for (const int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Runs one session; a program that does not end within 30 s is killed and reported.
inline outcome run(const scratch_dir& dir, const session& s)
{
    if (!stage::get().error.empty()) {
        ADD_FAILURE() << stage::get().error;
        return {};
    }
    write_all(dir.file("bits"), s.bits);
    if (!s.image_before.empty()) {
        write_all(dir.file("image.tap"), s.image_before);
        chmod(dir.file("image.tap").c_str(), 0666); // writable by the program's user
    }
    int go[2], report[2], input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
    if (pipe(go) != 0 || pipe(report) != 0 || (s.stdin_is_pipe && pipe(input) != 0) ||
        (s.stdout_is_pipe && pipe(output) != 0) || (!s.stderr_on_terminal && pipe(errors) != 0)) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return {};
    }
    int master = -1;
    winsize size{24, 80, 0, 0}; // as a terminal usually is
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        close_all({go[1], report[0], input[1], output[0], errors[0]});
        shell(dir, s, go[0], report[1], input[0], output[1], errors[1]);
    }
    close_all({go[0], report[1], input[0], output[1], errors[1]});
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

    bool typed = false, signalled = false, moment_came = false;
    std::chrono::steady_clock::time_point signalled_at, moment_at;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fds[4] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}, {output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
        poll(fds, 4, signalled || s.signal_at == moment::banner_shown ? 1 : 20);
        char buf[4096];
        for (const pollfd& fd : {fds[0], fds[2], fds[3]}) {
            if (fd.fd < 0 || !(fd.revents & POLLIN))
                continue;
            const ssize_t n = read(fd.fd, buf, sizeof buf);
            if (n > 0)
                (fd.fd == errors[0] ? o.errors : o.output).append(buf, static_cast<std::size_t>(n));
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
        if (!moment_came && (s.typed_at == moment::all_sent ? done : banner_shown)) {
            moment_came = true;
            moment_at = std::chrono::steady_clock::now();
        }
        if (!typed && !s.typed_when_done.empty() && (s.signal == 0 || signalled) && moment_came &&
            std::chrono::steady_clock::now() >= moment_at + s.typed_later) {
            typed = true;
            const int to = s.stdin_is_pipe ? input[1] : master;
            if (write(to, s.typed_when_done.data(), s.typed_when_done.size()) < 0)
                ADD_FAILURE() << "cannot type";
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end within 30 s; output so far: " << o.output;
            const pid_t program = tcgetpgrp(master);
            if (program > 0 && program != pid)
                kill(-program, SIGKILL);
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
    }
    long results[3] = {-1, 0, 0};
    if (read(report[0], results, sizeof results) == sizeof results) {
        o.status = static_cast<int>(results[0]);
        o.terminal_kept = results[1] != 0;
        o.seconds = static_cast<double>(results[2]) / 1e6;
        char left[32];
        const ssize_t n = read(report[0], left, sizeof left);
        if (n > 0)
            o.left_in_input.assign(left, static_cast<std::size_t>(n));
    }
    drain(master, o.output); // the rest of the output
    drain(output[0], o.output);
    drain(errors[0], o.errors);
    waitpid(pid, nullptr, 0);
    close_all({master, report[0], input[1], output[0], errors[0]});
    o.log = read_all(dir.file("log"));
    o.report = read_all(dir.file("report"));
    if (o.status == 127)
        ADD_FAILURE() << "the program could not start: " << o.output << o.errors;
    else if (s.port_left_alone)
        EXPECT_EQ(o.log, "") << "the port was touched";
    else if (o.log.empty())
        ADD_FAILURE() << "the test double was not loaded (no record of any call); output: " << o.output << o.errors;
    return o;
}

// Runs the session under each double in turn, each in a directory of its own, and
// checks every outcome with check(dir, kind, o).
inline void under_both(session s, const std::function<void(const scratch_dir&, double_kind, const outcome&)>& check)
{
    for (const double_kind kind : both) {
        SCOPED_TRACE(std::string("with ") + name_of(kind));
        scratch_dir dir;
        s.kind = kind;
        check(dir, kind, run(dir, s));
    }
}

inline std::string random_bits(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bits;
    for (std::size_t i = 0; i < n; ++i)
        bits += (rng() & 1) ? '1' : '0';
    return bits;
}

// How many bits the sender saw taken, as the double records at a normal end (a process
// ended by a signal runs no exit handlers: nothing is recorded then).
inline std::size_t acknowledged(const outcome& o)
{
    const std::string mark = "end acknowledged=";
    const std::size_t at = o.log.find(mark);
    return at == std::string::npos ? 0 : std::stoul(o.log.substr(at + mark.size()));
}

inline const std::string banner = "Morvane v2.0\r\n"
                                  "Start the tape player and type RUN on the Oric\r\n"
                                  "Press a key on the PC to stop the transfert\r\n";

// What the program says of its own, as its standard error has it: each line of
// `lines` (ended by "\r\n", as a terminal shows them, or "\n") after "morvane: ".
inline std::string from_morvane(const std::string& lines)
{
    std::string said;
    std::size_t from = 0;
    for (std::size_t end; (end = lines.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::size_t length = end - from - (end > from && lines[end - 1] == '\r' ? 1 : 0);
        said += "morvane: " + lines.substr(from, length) + "\n";
    }
    return said;
}

// The start of the summary of a capture of `bits` bits, for the image.tap in `dir`.
inline std::string summary_start(const scratch_dir& dir, std::size_t bits)
{
    const std::size_t bytes = read_all(dir.file("image.tap")).size();
    const long seconds = static_cast<long>(8.0 * static_cast<double>(bytes) / 4800);
    char time[48];
    std::snprintf(time, sizeof time, "%ld:%02ld", seconds / 60, seconds % 60);
    return "morvane: image.tap: " + std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " received, " +
           std::to_string(bytes) + (bytes == 1 ? " byte, " : " bytes, ") + time + " of tape; ";
}

// Standard error holds the summary of a capture of `bits` random bits, on which no Oric
// file is found, then `after` (the program's own closing lines).
inline void expect_summary_of_noise(const scratch_dir& dir, const outcome& o, const std::string& after,
                                    std::size_t bits)
{
    if (bits == 0) {
        EXPECT_EQ(o.errors, "morvane: image.tap is empty: no bit was received (is the sender running on the "
                            "Oric? Check the cable, and that it is on this PC's port at 0x378)\n" + after);
        return;
    }
    EXPECT_EQ(o.errors, summary_start(dir, bits) + "no Oric file found (morvane-image info image.tap tells more)\n" + after);
}

// The image must hold exactly the first `count` bits sent, completed to a byte with 1s.
inline void expect_image_of(const scratch_dir& dir, const std::string& bits, std::size_t count)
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

// A capture stopped by its key once every bit was sent: the banner alone on the
// terminal, which is put back, the key left for the shell, every bit in the image.
inline void expect_whole_capture(const scratch_dir& dir, const session& s, const outcome& o)
{
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output, banner) << "nothing echoed, nothing more printed";
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_EQ(o.left_in_input, s.typed_when_done) << "the stopping key is still there for the shell";
    EXPECT_EQ(acknowledged(o), s.bits.size());
    expect_image_of(dir, s.bits, s.bits.size());
    expect_summary_of_noise(dir, o, "", s.bits.size());
}

// The port failed during the capture: status 3, why after the banner, and the image
// holds every bit taken before.
inline void expect_failed_mid_capture(const scratch_dir& dir, const session& s, const outcome& o,
                                      const std::string& why)
{
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.output, banner);
    EXPECT_TRUE(o.terminal_kept);
    EXPECT_GT(acknowledged(o), 0u);
    EXPECT_LT(acknowledged(o), s.bits.size());
    expect_image_of(dir, s.bits, acknowledged(o));
    expect_summary_of_noise(dir, o,
                            from_morvane("The port failed during the capture: reading the status lines: " + why + "\n" +
                                         "image.tap holds the bits received before the failure\n"),
                            acknowledged(o));
}

} // namespace port_run
