// Runs the shipped program as from a shell, in a pseudo-terminal, with a test double
// of the port preloaded in front of it: either the double of libieee1284, or the
// scripted kernel under the real libieee1284. The program, both doubles and strace's
// output live in directories that the unprivileged user the program runs as (when the
// tests run as root) can read, wherever the build tree is.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sanitizer_env.h"
#include "scratch_dir.h"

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

// Copies of the program and of the doubles, readable by everyone, for the whole run.
struct stage {
    scratch_dir dir;
    std::string program, kernel_double, library_double;
    stage()
    {
        program = copy(MORVANE_PROGRAM, "morvane");
        kernel_double = copy(KERNEL_DOUBLE, "libfake_ppdev.so");
        library_double = copy(FAKE1284_LIBRARY, "libfake_ieee1284.so");
    }
    std::string copy(const char* from, const char* name)
    {
        const std::string to = dir.file(name);
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
        return to;
    }
    static const stage& get()
    {
        static stage s;
        return s;
    }
};

enum class double_kind { kernel, library };

struct session {
    double_kind kind = double_kind::kernel;
    std::vector<std::string> env;  // the double's settings, NAME=value
    std::string bits;              // what the sender sends, as '0'/'1'
    std::string typed_when_done;   // typed once the sender has sent every bit
    bool under_strace = false;     // strace's record of the system calls goes to "trace"
    bool as_root = false;          // when the tests run as root, so does the program
};

struct outcome {
    int status = -1;            // exit status, or 128 + signal
    std::string output;         // what the terminal showed
    bool terminal_kept = false; // settings after the run equal those before
    std::string left_in_input;  // what the shell could still read afterwards
    double seconds = 0;         // from the start of the program to its end
    std::string log;            // the double's record of the calls, in order
};

inline bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

inline std::vector<std::string> command_line(const scratch_dir& dir, const session& s, std::vector<std::string>& env)
{
    const stage& st = stage::get();
    const bool kernel = s.kind == double_kind::kernel;
    const std::string prefix = kernel ? "PPDEV_" : "FAKE1284_";
    const std::string preload = "LD_PRELOAD=" + (kernel ? st.kernel_double : st.library_double);
    env = {prefix + "BITS=" + dir.file("bits"), prefix + "DONE=" + dir.file("done"), prefix + "LOG=" + dir.file("log")};
    env.insert(env.end(), s.env.begin(), s.env.end());
    add_sanitizer_env(env, s.under_strace);
    if (!s.under_strace) {
        env.push_back(preload);
        return {st.program};
    }
    // Only the program is preloaded, not strace itself.
    // An ioperm or iopl that got through would be recorded, not carried out.
    return {"/usr/bin/strace", "-f", "-qq", "-o", dir.file("trace"), "-e", "trace=ioperm,iopl,open,openat",
            "-e", "inject=ioperm,iopl:error=EPERM", "-E", preload, st.program};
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

// The shell's side, in the pseudo-terminal: runs the program as a foreground job,
// then checks the terminal and reads what input is left.
[[noreturn]] inline void shell(const scratch_dir& dir, const session& s, int go, int report)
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
        if (chdir(dir.path.c_str()) != 0)
            _exit(126);
        // Unprivileged, or a root without raw port access: even a preload that
        // failed could not reach a port.
        if (geteuid() == 0 && s.as_root && !without_raw_port_io())
            _exit(126);
        if (geteuid() == 0 && !s.as_root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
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

// Runs one session; a program that does not end within 20 s is killed and reported.
inline outcome run(const scratch_dir& dir, const session& s, std::string& failure)
{
    stage::get(); // made here, not in a child that ends without removing it
    write_all(dir.file("bits"), s.bits);
    int go[2], report[2];
    if (pipe(go) != 0 || pipe(report) != 0) {
        failure = "no pipe";
        return {};
    }
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        failure = "no pseudo-terminal";
        return {};
    }
    if (pid == 0) {
        close(go[1]);
        close(report[0]);
        shell(dir, s, go[0], report[1]);
    }
    close(go[0]);
    close(report[1]);
    close(go[1]);
    outcome o;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
            if (write(master, s.typed_when_done.data(), s.typed_when_done.size()) < 0)
                failure = "cannot type";
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure = "the program did not end within 20 s; output so far: " + o.output;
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
    o.log = read_all(dir.file("log"));
    if (failure.empty() && o.status == 127)
        failure = "the program could not be started: " + o.output;
    else if (failure.empty() && o.log.empty())
        failure = "the test double was not loaded (no record of any call); output: " + o.output;
    return o;
}

} // namespace port_run
