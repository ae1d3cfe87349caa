// The shipped program, end to end: run in a pseudo-terminal, as from a shell, with a
// test double of the port in front of it (port_run.h): the double of libieee1284, and,
// for what a port bears on (a whole capture, the key left for the shell, the terminal
// put back, a stop signal), also the real libieee1284 over the scripted kernel.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port_run.h"
#include "tape/format/tap.h"

namespace {

using namespace port_run;

TEST(Program, WholeTransferInATerminal)
{
    session s;
    s.bits = random_bits(5000, 1);
    s.typed_when_done = "q";
    under_both(s, [&](const scratch_dir& dir, double_kind kind, const outcome& o) {
        expect_whole_capture(dir, s, o);
        if (kind == double_kind::library) {
            EXPECT_NE(o.report.find("exclusive=1 claimed=1 released=1 closed=1"), std::string::npos) << o.report;
        }
    });
}

TEST(Program, ArgumentsChangeNothing)
{
    scratch_dir dir;
    session s;
    s.args = {"-o", "other.tap", "image.tap", "--helpful", "-hv"};
    s.bits = random_bits(77, 2);
    s.typed_when_done = "x";
    const outcome o = run(dir, s);
    expect_whole_capture(dir, s, o);
    EXPECT_FALSE(exists(dir.file("other.tap")));
}

// Asked for its help or its version, the program prints it and touches neither the
// port nor an image.tap from before.
TEST(Program, HelpAndVersionNeverCapture)
{
    const std::vector<std::string> askings[] = {{"--help"}, {"-h"}, {"--version"}, {"image.tap", "--help"}};
    for (const std::vector<std::string>& args : askings) {
        SCOPED_TRACE(args.back());
        scratch_dir dir;
        session s;
        s.args = args;
        s.image_before = "an 11,837-byte capture, say";
        s.bits = random_bits(100, 11);
        s.port_left_alone = true;
        const outcome o = run(dir, s);
        EXPECT_EQ(o.status, 0);
        if (args.back() == "--version") {
            EXPECT_EQ(o.output, "morvane " MORVANE_VERSION "\r\n");
        } else {
            EXPECT_EQ(o.output.find("usage: morvane\r\n"), 0u) << o.output;
            EXPECT_NE(o.output.find("See morvane(1).\r\n"), std::string::npos) << o.output;
        }
        EXPECT_EQ(o.errors, "");
        EXPECT_EQ(read_all(dir.file("image.tap")), s.image_before);
    }
}

// The waves of real tapes, as the sender sends them: one bit a wave.
std::string tape_bits(const std::vector<std::string>& taps, std::vector<std::string>& names)
{
    std::vector<tap_file> files;
    for (const std::string& tap : taps) {
        std::vector<tap_file> more;
        std::string why;
        EXPECT_TRUE(load_tap(std::string(FIXTURES_DIR) + "/" + tap, more, why)) << tap << ": " << why;
        files.insert(files.end(), more.begin(), more.end());
    }
    std::string bits;
    for (const std::uint8_t wave : tape_waves(files, tape_format::fast, tape_layout{}))
        bits += wave != 0 ? '1' : '0';
    for (const tap_file& f : files)
        names.push_back(f.name);
    return bits;
}

// The status lines drawn on the terminal, in order: each begins at a carriage return
// and ends before the next one.
std::vector<std::string> status_lines(const std::string& output)
{
    std::vector<std::string> lines;
    for (std::size_t at = output.find("\rmorvane: "); at != std::string::npos; at = output.find("\rmorvane: ", at + 1))
        lines.push_back(output.substr(at + 1, output.find_first_of("\r\n", at + 1) - at - 1));
    return lines;
}

// A sender that sends two files at a tape's pace: while the bits come, the line on the
// terminal names the first, and when the key ends the capture it is cleared and the
// summary names both. Standard output keeps the banner alone.
TEST(Program, StatusLineNamesTheFilesWhileTheCaptureRuns)
{
    scratch_dir dir;
    session s;
    std::vector<std::string> names;
    s.bits = tape_bits({"ch376-cd.tap", "rl-bin.tap"}, names);
    ASSERT_EQ(names.size(), 2u);
    s.env = {"FAKE1284_PACE=4000"}; // some 3 s for the two files
    s.stderr_on_terminal = true;
    s.typed_when_done = "q";
    s.typed_later = std::chrono::milliseconds(300);
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.terminal_kept);
    expect_image_of(dir, s.bits, s.bits.size());
    EXPECT_EQ(o.output.find(banner), 0u) << o.output;

    // The first fixture's .TAP itself lacks its last data byte.
    const std::string summary = summary_start(dir, s.bits.size()) + "2 files: \"" + names[0] + "\" fast damaged, \"" +
                                names[1] + "\" fast (morvane-image info image.tap tells more)\r\n";
    const std::size_t summary_at = o.output.find(summary);
    ASSERT_NE(summary_at, std::string::npos) << o.output;
    EXPECT_EQ(summary_at + summary.size(), o.output.size()) << "the summary comes last";
    const std::vector<std::string> lines = status_lines(o.output.substr(banner.size(), summary_at - banner.size()));
    ASSERT_FALSE(lines.empty()) << o.output;
    bool named_while_running = false;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 79u) << "wider than the terminal: " << line;
        named_while_running = named_while_running || line.find("\"" + names[0] + "\" fast") != std::string::npos;
    }
    EXPECT_TRUE(named_while_running) << o.output;
    // Over the text of the last line, without the spaces that covered a longer one.
    const std::string blank = "\r" + std::string(lines.back().find_last_not_of(' ') + 1, ' ') + "\r";
    EXPECT_EQ(o.output.rfind(blank, summary_at), summary_at - blank.size()) << "the status is cleared before the summary";
    std::printf("the terminal, each carriage return as a new line:\n");
    for (std::size_t at = 0; at < o.output.size();) {
        const std::size_t end = std::min(o.output.find_first_of("\r\n", at), o.output.size());
        if (end > at)
            std::printf("  | %s\n", o.output.substr(at, end - at).c_str());
        at = end + 1;
    }
}

struct quiet_case {
    const char* what;
    std::size_t bits;
    std::string says;
};

// A sender that sends nothing, or nothing more, for 10 s: the line says so, and what
// to check.
TEST(Program, TenSecondsWithoutABitAreSaid)
{
    const quiet_case cases[] = {
        {"no bit at all", 0, "morvane: no bit in 10 s: is the sender running? Check the cable, port 0x378"},
        {"no bit after some", 5000,
         "morvane: no bit for 10 s (tape ended? sender? cable?); 5000 bits, 0:02 of tape"},
    };
    for (const quiet_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        session s;
        s.bits = c.bits == 0 ? "" : random_bits(c.bits, 12);
        s.stderr_on_terminal = true;
        s.typed_when_done = "q";
        s.typed_at = c.bits == 0 ? moment::banner_shown : moment::all_sent;
        s.typed_later = std::chrono::milliseconds(10600);
        const outcome o = run(dir, s);
        EXPECT_EQ(o.status, 0);
        const std::vector<std::string> lines = status_lines(o.output);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.says), lines.end()) << o.output;
        EXPECT_EQ(o.output.find(banner), 0u) << o.output;
    }
}

TEST(Program, KeyTypedAheadStopsTheCapture)
{
    session s;
    s.bits = random_bits(3000, 3);
    s.typed_ahead = "k";
    under_both(s, [&](const scratch_dir& dir, double_kind, const outcome& o) {
        EXPECT_EQ(o.status, 0);
        EXPECT_TRUE(o.terminal_kept);
        EXPECT_EQ(o.left_in_input, "k");
        EXPECT_LT(acknowledged(o), s.bits.size());
        expect_image_of(dir, s.bits, acknowledged(o));
    });
}

std::string interrupted(std::size_t bits)
{
    return "morvane: The capture was interrupted\nmorvane: image.tap holds the " + std::to_string(bits) +
           (bits == 1 ? " bit" : " bits") + " received until then\n";
}

// The count the program gives when interrupted (the double reports nothing then: a
// process ended by a signal runs no exit handlers).
std::size_t said_received(const outcome& o)
{
    const std::size_t at = o.errors.find("image.tap holds the ");
    return at == std::string::npos ? 0 : std::stoul(o.errors.substr(at + 20));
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
        session s;
        s.bits = random_bits(c.at == moment::all_sent ? 1000 : 400000, 4);
        if (c.typed != nullptr) {
            s.typed_when_done = c.typed;
            s.typed_at = c.at;
        } else {
            s.signal = c.sig;
            s.signal_at = c.at;
        }
        under_both(s, [&](const scratch_dir& dir, double_kind, const outcome& o) {
            EXPECT_EQ(o.status, 128 + c.sig);
            EXPECT_TRUE(o.terminal_kept);
            const std::size_t received = said_received(o);
            if (c.at == moment::all_sent) {
                EXPECT_EQ(received, s.bits.size());
            }
            EXPECT_EQ(o.output, banner);
            expect_summary_of_noise(dir, o, interrupted(received), received);
            expect_image_of(dir, s.bits, received);
        });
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
        EXPECT_EQ(o.output, banner);
        if (o.status == 128 + SIGTERM) { // else the second signal ended it while it said so
            expect_summary_of_noise(dir, o, interrupted(s.bits.size()), s.bits.size());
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
    expect_whole_capture(dir, s, o);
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
    s.strace = {"-c", "-o", dir.file("calls"), "-e", "trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait"};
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
        session s;
        s.image_before = "the previous capture";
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
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.errors, from_morvane(c.message));
        EXPECT_EQ(read_all(dir.file("image.tap")), "the previous capture");
        EXPECT_EQ(o.report.find("reads=0 writes=0"), 0u) << o.report;
    }
}

// Root needs no sudo: the fixes then name the commands alone.
TEST(Program, FixesForRootNameNoSudo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the program as root";
    scratch_dir dir;
    session s;
    s.as_root = true;
    s.env = {"FAKE1284_PORTS=parport1:0x278"};
    s.typed_when_done = "q";
    const outcome o = run(dir, s);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors, "morvane: no parallel port at 0x378: the kernel reports only parport1 at 0x278\n"
                        "morvane: Enable the port at 0x378 in the BIOS set-up and load the drivers: modprobe parport_pc "
                        "ppdev\n"
                        "morvane: To try morvane without an Oric or a port: morvane-demo\n");
}

TEST(Program, PortFailingMidCaptureKeepsWhatWasReceived)
{
    scratch_dir dir;
    session s;
    s.env = {"FAKE1284_FAIL_AFTER=400"};
    s.bits = random_bits(1000, 6);
    const outcome o = run(dir, s);
    expect_failed_mid_capture(dir, s, o, "not available on this port");
}

} // namespace
