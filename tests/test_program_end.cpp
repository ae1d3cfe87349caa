// The end of a capture never waits for the terminal: the shipped program with the double
// of libieee1284, in a pseudo-terminal whose output is stopped (Ctrl-S) or never read, with
// standard error a full pipe, with descriptors closed, and stopped by Ctrl-Z in an
// interactive shell. And morvane-demo shown as morvane is, in a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "port_run.h"

namespace {

using namespace port_run;
using steady = std::chrono::steady_clock;

enum class errors_to { terminal, full_pipe, closed };

struct end_case {
    const char* what;
    bool output_stopped;   // Ctrl-S once the banner shows, Ctrl-Q once the program has ended
    bool terminal_full;    // the terminal filled before the start and never read (the banner then comes by a pipe)
    errors_to errors;
    bool output_closed;    // started with >&-
    int signal;            // sent once every bit is sent; else a key is typed then
};

// What the shell's side reports at the program's end.
struct shell_report {
    long status = -1;
    long terminal_kept = 0;
    long pipe_left_blocking = 1; // the full pipe's descriptor was set back
};

// Writes into fd until it would block, and still would a moment later (a terminal moves
// what it holds along as it goes): a terminal or a pipe that nobody reads.
void fill(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(256, 'x');
    for (int quiet = 0; quiet < 3;) {
        if (write(fd, block.data(), block.size()) > 0) {
            quiet = 0;
            continue;
        }
        ++quiet;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fcntl(fd, F_SETFL, flags);
}

[[noreturn]] void shell_side(const scratch_dir& dir, const session& s, const end_case& c, int go, int report,
                             int banner_pipe, int error_pipe)
{
    char byte;
    while (read(go, &byte, 1) > 0) {
    }
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    if (c.errors == errors_to::full_pipe)
        fill(error_pipe);
    if (c.terminal_full)
        fill(STDERR_FILENO);
    std::vector<std::string> env;
    const std::vector<std::string> args = command_line(dir, s, env);
    if (c.errors == errors_to::closed || c.output_closed) {
        // The double then opens no file of its own, which would take the closed number
        // before image.tap could (as the port's device may on a real system).
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [](const std::string& e) {
                                     return e.rfind("FAKE1284_LOG=", 0) == 0 || e.rfind("FAKE1284_REPORT=", 0) == 0;
                                 }),
                  env.end());
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (banner_pipe >= 0)
            dup2(banner_pipe, STDOUT_FILENO);
        if (error_pipe >= 0)
            dup2(error_pipe, STDERR_FILENO);
        if (c.errors == errors_to::closed)
            close(STDERR_FILENO);
        if (c.output_closed)
            close(STDOUT_FILENO);
        exec_program(dir, s, args, env);
    }
    setpgid(pid, pid);
    tcsetpgrp(STDIN_FILENO, pid);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    shell_report r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.terminal_kept = same_settings(before, after);
    r.pipe_left_blocking = error_pipe < 0 || (fcntl(error_pipe, F_GETFL) & O_NONBLOCK) == 0;
    if (write(report, &r, sizeof r) < 0)
        _exit(1);
    _exit(0);
}

bool image_whole(const scratch_dir& dir, const std::string& bits)
{
    const std::string image = read_all(dir.file("image.tap"));
    const pulse_decoding decoded = decode_pulses(std::vector<std::uint8_t>(image.begin(), image.end()));
    std::vector<std::uint8_t> expected;
    for (const char b : bits)
        expected.push_back(b == '1');
    expected.resize((bits.size() + 7) / 8 * 8, 1);
    return decoded.well_formed && decoded.bits == expected;
}

struct end_outcome {
    shell_report shell;
    bool ended = false;
    double image_after = -1; // seconds from the key (or signal) to a whole image.tap, -1: never
    double end_after = -1;   // seconds from the key (or signal) to the program's end
    std::string shown;       // what the terminal showed, and the banner's pipe
    std::string errors;      // what the error pipe took, past its filling
};

void read_into(int fd, std::string& to)
{
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        to.append(buf, static_cast<std::size_t>(n));
}

end_outcome run_end_case(const scratch_dir& dir, const end_case& c, const std::string& bits)
{
    end_outcome o;
    if (!stage::get().error.empty()) {
        ADD_FAILURE() << stage::get().error;
        return o;
    }
    session s;
    s.bits = bits;
    s.env = {"FAKE1284_PACE=8000"};
    write_all(dir.file("bits"), bits);
    int go[2], report[2], banner[2] = {-1, -1}, errors[2] = {-1, -1};
    if (pipe(go) != 0 || pipe(report) != 0 || (c.terminal_full && pipe(banner) != 0) ||
        (c.errors == errors_to::full_pipe && pipe(errors) != 0)) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return o;
    }
    int master = -1;
    winsize size{24, 80, 0, 0};
    const pid_t shell = forkpty(&master, nullptr, nullptr, &size);
    if (shell < 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return o;
    }
    if (shell == 0) {
        close_all({go[1], report[0], banner[0], errors[0]});
        shell_side(dir, s, c, go[0], report[1], banner[1], errors[1]);
    }
    close_all({go[0], report[1], banner[1], errors[1]});
    close(go[1]);

    const auto deadline = steady::now() + std::chrono::seconds(30);
    bool stopped = false, acted = false;
    steady::time_point acted_at;
    while (steady::now() < deadline) {
        pollfd fds[3] = {{c.terminal_full ? -1 : master, POLLIN, 0}, {banner[0], POLLIN, 0}, {report[0], POLLIN, 0}};
        poll(fds, 3, 5);
        if (fds[0].revents & POLLIN)
            read_into(master, o.shown);
        if (fds[1].revents & POLLIN)
            read_into(banner[0], o.shown);
        const bool bannered = o.shown.find("Press a key on the PC to stop the transfert") != std::string::npos ||
                              c.output_closed;
        if (c.output_stopped && bannered && !stopped) {
            stopped = true;
            if (write(master, "\x13", 1) != 1) // Ctrl-S
                ADD_FAILURE() << "cannot type Ctrl-S";
        }
        if (acted && o.image_after < 0 && image_whole(dir, bits))
            o.image_after = std::chrono::duration<double>(steady::now() - acted_at).count();
        if (fds[2].revents & (POLLIN | POLLHUP)) {
            o.ended = read(report[0], &o.shell, sizeof o.shell) == sizeof o.shell;
            o.end_after = std::chrono::duration<double>(steady::now() - acted_at).count();
            break;
        }
        if (!acted && bannered && exists(dir.file("done"))) {
            acted = true;
            acted_at = steady::now();
            if (c.signal != 0) {
                kill(-tcgetpgrp(master), c.signal);
            } else if (write(master, "q", 1) != 1) {
                ADD_FAILURE() << "cannot type the key";
            }
        }
    }
    if (!o.ended) {
        ADD_FAILURE() << "the program did not end within 30 s; shown: " << o.shown;
        kill(-tcgetpgrp(master), SIGKILL);
    }
    if (o.image_after < 0 && image_whole(dir, bits))
        o.image_after = o.end_after;
    if (stopped && write(master, "\x11", 1) != 1) // Ctrl-Q
        ADD_FAILURE() << "cannot type Ctrl-Q";
    drain(master, o.shown);
    drain(banner[0], o.shown);
    if (errors[0] >= 0) {
        std::string all;
        drain(errors[0], all);
        const std::size_t from = all.find_first_not_of('x');
        o.errors = from == std::string::npos ? "" : all.substr(from);
    }
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    close_all({master, report[0], banner[0], errors[0]});
    return o;
}

// Every case: the image whole at once, the end within the second the messages have (and
// a little more), the terminal put back.
TEST(ProgramEnd, NeverWaitsForItsTerminal)
{
    const end_case cases[] = {
        {"output stopped (Ctrl-S), then the key", true, false, errors_to::terminal, false, 0},
        {"output stopped (Ctrl-S), then SIGTERM", true, false, errors_to::terminal, false, SIGTERM},
        {"a terminal never read", false, true, errors_to::terminal, false, 0},
        {"standard error a full pipe", false, false, errors_to::full_pipe, false, 0},
        {"standard error closed (2>&-)", false, false, errors_to::closed, false, 0},
        {"standard output closed (>&-)", false, false, errors_to::terminal, true, 0},
    };
    const std::string bits = random_bits(12000, 21);
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const end_outcome o = run_end_case(dir, c, bits);
        if (!o.ended)
            continue;
        ASSERT_NE(o.shell.status, 127) << "the program could not start: " << o.shown;
        EXPECT_EQ(o.shell.status, c.signal == 0 ? 0 : 128 + c.signal) << o.shown;
        EXPECT_TRUE(o.shell.terminal_kept);
        EXPECT_GE(o.image_after, 0) << "image.tap never held the whole capture";
        EXPECT_LT(o.image_after, 1.0) << "image.tap came late";
        EXPECT_LT(o.end_after, 3.0) << "the end waited for the terminal";
        EXPECT_TRUE(image_whole(dir, bits)) << "image.tap holds more than the pulses";
        if (c.errors == errors_to::full_pipe) {
            EXPECT_TRUE(o.shell.pipe_left_blocking) << "the pipe was left non-blocking";
        }
        if (c.output_stopped) { // all of it once the output resumed, the summary after the status line
            EXPECT_NE(o.shown.find(banner), std::string::npos) << o.shown;
        }
        if (c.output_closed) {
            EXPECT_EQ(o.shown.find("Morvane v2.0"), std::string::npos) << o.shown;
            EXPECT_NE(o.shown.find("morvane: image.tap: 12000 bits received"), std::string::npos) << o.shown;
        }
    }
}

// Reads the terminal until `text` shows, for at most `seconds` (an empty text: what
// comes in 20 ms).
bool shown_within(int master, std::string& shown, const std::string& text, double seconds)
{
    const auto until = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0)
            read_into(master, shown);
        if (!text.empty() && shown.find(text) != std::string::npos)
            return true;
        if (steady::now() >= until)
            return text.empty();
    }
}

void type(int master, const std::string& text)
{
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ADD_FAILURE() << "cannot type " << text;
}

// Ctrl-Z in an interactive shell, then fg: the capture goes on in its own terminal mode,
// and one key without Enter ends it.
TEST(ProgramEnd, StoppedAndContinuedInAShell)
{
    ASSERT_TRUE(stage::get().error.empty()) << stage::get().error;
    scratch_dir dir;
    session s;
    s.bits = random_bits(12000, 22);
    s.env = {"FAKE1284_PACE=3000"};
    write_all(dir.file("bits"), s.bits);
    std::vector<std::string> env;
    const std::vector<std::string> args = command_line(dir, s, env);
    std::string command = "cd " + dir.path + " && env";
    for (const std::string& e : env)
        command += " '" + e + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += "\n";

    int master = -1;
    winsize size{24, 80, 0, 0};
    const pid_t shell = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(shell, 0) << std::strerror(errno);
    if (shell == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(unprivileged) != 0 || setuid(unprivileged) != 0))
            cannot_start("become an unprivileged user to run", "bash");
        const char* argv[] = {"/bin/bash", "--norc", "--noprofile", "-i", nullptr};
        const char* envp[] = {"PS1=$ ", "TERM=dumb", "PATH=/usr/bin:/bin", nullptr};
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        cannot_start("run", argv[0]);
    }
    std::string shown;
    EXPECT_TRUE(shown_within(master, shown, "$ ", 10)) << shown;
    type(master, command);
    EXPECT_TRUE(shown_within(master, shown, "Press a key on the PC to stop the transfert", 10)) << shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    type(master, "\x1a"); // Ctrl-Z
    EXPECT_TRUE(shown_within(master, shown, "Stopped", 10)) << shown;
    EXPECT_FALSE(exists(dir.file("done"))) << "stopped too late to tell";
    type(master, "fg\n");
    for (const auto until = steady::now() + std::chrono::seconds(20); !exists(dir.file("done")) && steady::now() < until;)
        shown_within(master, shown, "", 0); // what came meanwhile
    EXPECT_TRUE(exists(dir.file("done"))) << "the capture did not go on after fg: " << shown;
    type(master, " "); // one key, no Enter
    EXPECT_TRUE(shown_within(master, shown, "morvane: image.tap: ", 10)) << "the key did not stop it: " << shown;
    type(master, "echo ended=$?\n");
    EXPECT_TRUE(shown_within(master, shown, "ended=0", 10)) << shown;
    type(master, "exit\n");
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    close(master);
    EXPECT_TRUE(image_whole(dir, s.bits));
}

} // namespace

namespace {

// morvane-demo in a terminal, as a user runs it: the capture program's status line and
// summary; a PC that stalls 3 s every 2 s of tape overflows the Oric's buffer, which is
// said when it happens and at the end, with a status that is not 0.
TEST(DemoInATerminal, ShowsTheCaptureAndSaysWhatWasLost)
{
    scratch_dir dir;
    int master = -1;
    winsize size{24, 80, 0, 0};
    const pid_t demo = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(demo, 0) << std::strerror(errno);
    if (demo == 0) {
        if (chdir(dir.path.c_str()) != 0)
            cannot_start("enter", dir.path);
        const std::string tape = std::string(FIXTURES_DIR) + "/orickong-en.tap";
        const char* argv[] = {MORVANE_DEMO_PROGRAM, "--tape", tape.c_str(), "--pc-stall", "3000", nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        cannot_start("run", argv[0]);
    }
    std::string shown;
    const bool ended = shown_within(master, shown, "virtual tape has ended", 60);
    EXPECT_TRUE(ended) << shown;
    if (ended)
        type(master, "q");
    EXPECT_TRUE(shown_within(master, shown, "waves that the Oric lost from", 20)) << shown;
    shown_within(master, shown, "", 0.2);
    int wstatus = 0;
    if (waitpid(demo, &wstatus, WNOHANG) != demo) {
        ADD_FAILURE() << "the demo did not end: " << shown;
        kill(demo, SIGKILL);
        waitpid(demo, &wstatus, 0);
    }
    close(master);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 4) << wstatus;
    EXPECT_NE(shown.find("\rmorvane: "), std::string::npos) << "no status line: " << shown;
    EXPECT_NE(shown.find("the Oric's buffer is full"), std::string::npos) << shown;
    const std::size_t said = shown.find("image.tap lacks the ");
    ASSERT_NE(said, std::string::npos) << shown;
    EXPECT_GT(std::stoul(shown.substr(said + 20)), 0u) << "no waves counted as lost: " << shown;
    EXPECT_NE(shown.find(" waves were lost from "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("and all of it is sent"), std::string::npos) << shown;
    EXPECT_NE(shown.find("morvane: image.tap: "), std::string::npos) << "no summary: " << shown;
    EXPECT_NE(shown.find("\"main\" fast damaged"), std::string::npos) << shown;
}

} // namespace
