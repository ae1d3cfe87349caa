// morvane-image's command line and file handling, as a shell user meets them: help,
// options anywhere, - for standard input and output, pipes and FIFOs, and outputs that
// are either complete or not there at all. Also load_tap and tap_to_wav on what is no
// .TAP. Faults are chosen to hold as root too (root writes into read-only directories).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "scratch_dir.h"
#include "tape_helpers.h"

namespace {

constexpr int run_seconds = 30; // a run that takes longer is killed and fails

// One run of a program, as run() sets it up. A terminal wins over the other choices for standard
// input and output; next comes the pipe or stdout_path, and last /dev/null or the capturing pipe.
struct invocation {
    std::string program = MORVANE_IMAGE_PROGRAM;
    std::vector<std::string> args;
    std::string cwd = "/";
    bool stdin_pipe = false;      // stdin_data through a pipe; otherwise /dev/null
    std::string stdin_data;
    bool stdin_tty = false;
    std::string stdout_path;      // empty: captured through a pipe
    bool stdout_tty = false;
    mode_t mask = 022;
    // Set as both the soft and the hard RLIMIT_FSIZE of the child, so the program cannot raise it
    // again.
    rlim_t file_size_limit = RLIM_INFINITY;
    // Decides how a write past file_size_limit ends: with SIGXFSZ ignored, write fails with EFBIG
    // (File too large) and the program can report it; otherwise the signal ends the program.
    bool ignore_xfsz = false;
    std::string fifo;             // written with fifo_data once the program opens it
    std::string fifo_data;
};

// When the pipes or the terminal cannot be set up, status stays -1 and err says why, as no program
// was started.
struct run_result {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
    bool killed = false;
};

// Runs in its own thread beside run(), which sets done once the program has ended. Without that
// flag, a program that never opens the FIFO would keep this loop, and the join after it, going for
// ever.
void feed_fifo(const std::string& path, const std::string& data, const std::atomic<bool>& done)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the reader is there first
    int fd = -1;
    // O_NONBLOCK makes the open fail at once while there is no reader, where a plain open would
    // block and never look at done again.
    while (!done && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // ENXIO: no reader yet
    if (fd < 0)
        return;
    // Back to blocking writes: on a full pipe a non-blocking write would return -1, which the loop
    // below takes for the end, and the data would be cut short.
    fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < data.size();) {
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        // A reader that closes early shows here as a failed write, since run() ignores SIGPIPE for
        // the whole process.
        if (n <= 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    close(fd);
}

// Returns the master side and puts the name of the slave in slave, or returns -1 and leaves slave
// alone. The slave can be opened only after grantpt and unlockpt, and O_NOCTTY keeps the terminal
// from becoming the test's controlling one.
int open_pty(std::string& slave)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    slave = ptsname(master);
    return master;
}

// Forks, wires up the child's descriptors and limits, and execs the program; the parent then feeds
// standard input and collects both outputs in one poll loop until both reach their end or the time
// is up. Only after that does it wait for the child, stop the FIFO writer and work out the status.
run_result run(const invocation& how)
{
    signal(SIGPIPE, SIG_IGN); // a program that never reads its input must not end the test
    run_result r;
    // argv points into these strings, so words must not change or go away between filling argv and
    // the exec. execv also needs the null pointer that closes the list.
    std::vector<std::string> words = {how.program};
    words.insert(words.end(), how.args.begin(), how.args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::string pty_slave;
    const int pty = how.stdin_tty || how.stdout_tty ? open_pty(pty_slave) : -1;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0 || ((how.stdin_tty || how.stdout_tty) && pty < 0)) {
        r.err = std::string("cannot set up the run: ") + std::strerror(errno);
        return r;
    }
    // The fork comes before the FIFO thread is started, so the child is copied from a process in
    // which run() has no thread of its own going.
    const pid_t pid = fork();
    if (pid == 0) {
        if (how.stdin_tty)
            dup2(open(pty_slave.c_str(), O_RDWR), 0);
        else if (how.stdin_pipe)
            dup2(in[0], 0);
        else
            dup2(open("/dev/null", O_RDONLY), 0);
        if (how.stdout_tty)
            dup2(open(pty_slave.c_str(), O_RDWR), 1);
        else if (!how.stdout_path.empty())
            dup2(open(how.stdout_path.c_str(), O_WRONLY), 1);
        else
            dup2(out[1], 1);
        dup2(err[1], 2);
        // The child has its copies on 0, 1 and 2 by now. Were it to keep in[1], its standard input
        // would never reach the end, as it would hold a writer itself. The test on fd > 2 spares a
        // descriptor that is already a standard one, and skips pty when it is -1.
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1], pty})
            if (fd > 2)
                close(fd);
        umask(how.mask);
        const struct rlimit size = {how.file_size_limit, how.file_size_limit}, no_core = {0, 0};
        setrlimit(RLIMIT_FSIZE, &size);
        // The default action of SIGXFSZ may dump core, and a core file in the working directory
        // would count as something left behind.
        setrlimit(RLIMIT_CORE, &no_core);
        // An ignored signal stays ignored across exec, so the parent's SIG_IGN has to be undone
        // for the program to start as it would from a shell.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, how.ignore_xfsz ? SIG_IGN : SIG_DFL);
        // A failed chdir skips the exec and ends in the same message and status 127 as a failed
        // exec, with errno telling which reason it was.
        if (chdir(how.cwd.c_str()) == 0)
            execv(argv[0], argv.data());
        // Taken before the writes below, which may change errno.
        const char* why = std::strerror(errno);
        (void)!write(2, "cannot run ", 11);
        (void)!write(2, argv[0], std::strlen(argv[0]));
        (void)!write(2, ": ", 2);
        (void)!write(2, why, std::strlen(why));
        // _exit, not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffered output a second time. The cases test for 127 to tell this
        // from a status of the program.
        _exit(127);
    }
    // The parent gives up the child's ends. With out[1] or err[1] still open here, the reads below
    // would never see the end of the output; with in[0] open, writing to a program that has gone
    // would not fail.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::atomic<bool> done{false};
    std::thread fifo_writer;
    if (!how.fifo.empty())
        fifo_writer = std::thread(feed_fifo, how.fifo, how.fifo_data, std::cref(done));
    // A blocking write of more than the pipe holds could stop the parent while the program waits
    // for its own output to be read, and neither would go on.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t fed = 0;
    int in_fd = how.stdin_pipe ? in[1] : -1;
    // Closed at once when nothing is to be fed; in_fd is then -1, an entry that poll passes over.
    if (in_fd < 0)
        close(in[1]);
    // The steady clock, so that setting the system time during a run neither shortens nor
    // lengthens the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_seconds);
    int out_fd = out[0], err_fd = err[0];
    // Ends when both outputs are closed, not when the program exits, so that output still in the
    // pipes is read to the end. With stdout_path or a terminal as standard output, the pipe out
    // has no writer left and closes early.
    while (out_fd >= 0 || err_fd >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            r.killed = true;
            break;
        }
        // poll ignores an entry whose descriptor is negative and sets its revents to 0, so a
        // closed stream can stay in the array.
        struct pollfd p[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        // The 100 ms limit brings the loop back to the deadline check when nothing happens; a call
        // cut short by a signal is simply tried again.
        if (poll(p, 3, 100) < 0)
            continue;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            // Any event counts, not POLLIN alone: a writer that closed without sending more may
            // show as POLLHUP only, and the read that returns 0 is what closes the descriptor
            // here.
            if (fd >= 0 && p[i].revents) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
                } else {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (in_fd >= 0 && p[2].revents) {
            const ssize_t n = write(in_fd, how.stdin_data.data() + fed, how.stdin_data.size() - fed);
            if (n > 0)
                fed += static_cast<std::size_t>(n);
            // Closing is what gives the program the end of its input. It happens after the last
            // byte, straight away for empty data, or on an error such as EPIPE from a program that
            // stopped reading.
            if (n < 0 || fed == how.stdin_data.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    // What is still open here: the outputs after a timeout, or the input of a program that ended
    // without reading it all.
    for (const int fd : {out_fd, err_fd, in_fd})
        if (fd >= 0)
            close(fd);
    int w = 0;
    waitpid(pid, &w, 0);
    // Must come after waitpid, so that the writer does not give up on a program still running, and
    // before the join, which would otherwise wait on a FIFO that is never opened.
    done = true;
    if (fifo_writer.joinable())
        fifo_writer.join();
    // The master is kept open until the program has ended; closing it earlier would hang up the
    // program's terminal.
    if (pty >= 0)
        close(pty);
    // A run ended by SIGKILL at the deadline gives 128 + 9 = 137, the number a shell shows.
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    return r;
}

std::string text_of(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An ASSERT that fails here returns from this helper only: the failure is recorded and the calling
// test goes on.
void write_text(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The mode given to open is cut by the umask and has no effect on a file that is already
    // there, so it is set again outright.
    fchmod(fd, mode);
    close(fd);
}

// What a directory holds besides the files a case put there: a temporary file left
// behind shows here.
std::vector<std::string> leftovers(const std::string& dir, const std::vector<std::string>& known)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && std::find(known.begin(), known.end(), n) == known.end())
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Gives one string to compare with "", so that a failure prints the names of the files left
// behind.
std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += n + " ";
    return s;
}

// What must hold of the output after a case.
enum class after {
    anything,
    out_is_tap,        // OUT holds the .TAP of the image
    out_as_before,     // OUT still holds what it held before the run
    no_out,            // OUT was never created
    out_is_wav44,      // OUT is the image's WAV at 44100 Hz
    stdout_is_tap,
    stdout_is_wav,     // the WAV at 44100 Hz on standard output
    stdout_is_report,  // exactly what info prints for the image
    link_kept,         // @LINK still a symbolic link, OUT (its target) the .TAP
};

// The rows fill this by position, so the order of the members is part of the table: a new one
// belongs at the end, with a default that leaves the existing rows as they are.
struct cli_case {
    const char* what;
    std::vector<std::string> args; // @IMG the image, @OUT the output, @DIR the directory,
                                   // @FILE a regular file, @FIFO a FIFO, @EMPTY an empty image
    int status;
    const char* out_has; // nullptr: standard output stays empty
    const char* err_has; // nullptr: standard error stays empty
    after then = after::anything;
    bool image_on_stdin = false;
    bool out_exists = false; // OUT holds "previous\n", mode 0600, before the run
    // -1 leaves the permissions unchecked.
    int out_mode = -1;       // OUT's permissions afterwards
    mode_t mask = 022;
    const char* stdout_to = ""; // "/dev/full", "tty"
    bool stdin_tty = false;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool ignore_xfsz = false;
};

// Makes, for each test, an image from a fixture .TAP and the references the cases compare with:
// the .TAP itself, the WAV at two rates and the report of info. dir must stay declared before
// image, whose initializer uses it.
struct ImageCli : ::testing::Test {
    scratch_dir dir;
    std::string image = dir.file("image");
    std::vector<std::uint8_t> image_bytes, tap, wav4800, wav44100;
    std::string report; // what info prints

    void SetUp() override
    {
        write_capture_image(tape_waves(fixture("rl-bas.tap"), tape_format::fast, tape_layout{}), image);
        image_bytes = read_file(image);
        tap = read_file(std::string(FIXTURES_DIR) + "/rl-bas.tap");
        // An empty reference would let a case pass by comparing nothing with nothing. A failed
        // ASSERT in SetUp keeps the test body from running.
        ASSERT_FALSE(image_bytes.empty());
        ASSERT_FALSE(tap.empty());
        // References from the plain forms that the tape tests check byte by byte.
        for (const char* rate : {"4800", "44100"}) {
            invocation s;
            s.args = {"wav", image, dir.file("reference.wav"), "--rate", rate};
            const run_result r = run(s);
            // The references come from the program itself, so a run that fails has to stop the
            // test here, before its output is taken as the standard.
            ASSERT_EQ(r.status, 0) << r.err;
            (std::string(rate) == "4800" ? wav4800 : wav44100) = read_file(dir.file("reference.wav"));
            std::remove(dir.file("reference.wav").c_str());
        }
        invocation s;
        s.args = {"info", image};
        const run_result r = run(s);
        ASSERT_EQ(r.status, 0) << r.err;
        report = r.out;
    }
};

TEST_F(ImageCli, CommandLineCases)
{
    // The table keeps only the pointer from c_str(), so this string has to live as long as cases.
    // Its @OUT is filled in for each case later on.
    const std::string wrote_tap = "Wrote @OUT: 1 file, " + std::to_string(tap.size()) + " bytes\n";
    // The tap row with mask 027 expects 0640, which is 0666 with the bits of 027 taken away; the
    // replaced OUT expects the 0600 it had before. The two rows with a limit of 16384 differ in
    // ignore_xfsz alone: ignored, the write fails and the status is 2; not ignored, the signal
    // ends the run and the status is 128 + SIGXFSZ. Both must leave OUT as it was.
    const cli_case cases[] = {
        {"--help", {"--help"}, 0, "usage: morvane-image info [--json] IMAGE...", nullptr},
        {"-h", {"-h"}, 0, "--rate HZ, --rate=HZ", nullptr},
        {"help", {"help"}, 0, "usage: morvane-image info [--json] IMAGE...", nullptr},
        {"--help after a command", {"tap", "@IMG", "--help"}, 0, "Exit status:", nullptr, after::no_out},
        {"--version", {"--version"}, 0, "morvane-image " MORVANE_VERSION "\n", nullptr},
        {"no command", {}, 2, nullptr, "no command given"},
        {"unknown command", {"bogus", "@IMG"}, 2, nullptr, "unknown command 'bogus' (the commands are info, tap, wav, map, screen and page)"},
        {"an image missing", {"info"}, 2, nullptr, "info needs IMAGE\nusage:"},
        {"OUT missing", {"tap", "@IMG"}, 2, nullptr, "tap needs IMAGE and OUT"},
        {"a file too many", {"map", "@IMG", "@OUT", "extra"}, 2, nullptr, "map: one file too many: 'extra'", after::no_out},
        {"unknown option", {"--bogus", "info", "@IMG"}, 2, nullptr, "unknown option '--bogus'"},
        {"--rate beside info", {"--rate", "44100", "info", "@IMG"}, 2, nullptr, "--rate is for wav only"},
        {"--rate without its value", {"wav", "@IMG", "@OUT", "--rate"}, 2, nullptr, "--rate needs a value", after::no_out},
        {"--rate=44k", {"wav", "@IMG", "@OUT", "--rate=44k"}, 2, nullptr, "not '44k'", after::no_out},
        {"--help=x", {"--help=x"}, 2, nullptr, "--help takes no value"},
        {"--rate=HZ first", {"--rate=44100", "wav", "@IMG", "@OUT"}, 0, "Wrote @OUT:", nullptr, after::out_is_wav44},
        {"--rate HZ between", {"wav", "--rate", "44100", "@IMG", "@OUT"}, 0, "Wrote @OUT:", nullptr, after::out_is_wav44},
        {"--rate=HZ last", {"wav", "@IMG", "@OUT", "--rate=44100"}, 0, "at 44100 Hz", nullptr, after::out_is_wav44},
        {"-- before a name like an option", {"info", "--", "-image"}, 0, "Summary: 1 file,", nullptr},
        {"tap writes OUT", {"tap", "@IMG", "@OUT"}, 0, wrote_tap.c_str(), nullptr, after::out_is_tap, false, false, 0640, 027},
        {"an existing OUT replaced keeps its permissions", {"tap", "@IMG", "@OUT"}, 0, "", nullptr, after::out_is_tap,
         false, true, 0600},
        {"- in", {"info", "-"}, 0, "", nullptr, after::stdout_is_report, true},
        {"a pipe named as the image", {"info", "/dev/stdin"}, 0, "", nullptr, after::stdout_is_report, true},
        {"- out: the report on stderr", {"tap", "@IMG", "-"}, 0, "", "no damage\nSummary: 1 file,", after::stdout_is_tap},
        {"- in and - out", {"wav", "-", "-"}, 0, "", "Wrote standard output:", after::stdout_is_wav, true},
        {"a FIFO read as a stream", {"tap", "@FIFO", "@OUT"}, 0, "Wrote @OUT: 1 file", nullptr, after::out_is_tap},
        {"wav from a FIFO", {"wav", "@FIFO", "@OUT", "--rate", "44100"}, 0, "Wrote @OUT:", nullptr, after::out_is_wav44},
        {"wav on a tape with no file is still status 0", {"wav", "@EMPTY", "@OUT"}, 0, "Wrote @OUT: 0 samples", nullptr},
        {"a device as the image", {"info", "/dev/zero"}, 2, nullptr, "cannot read /dev/zero: not a regular file or a pipe"},
        {"a terminal as the image", {"info", "-"}, 2, nullptr, "standard input is a terminal", after::anything, false,
         false, -1, 022, "", true},
        {"a terminal as OUT", {"tap", "@IMG", "-"}, 2, nullptr, "standard output is a terminal", after::anything, false,
         false, -1, 022, "tty"},
        {"OUT a directory", {"tap", "@IMG", "@DIR"}, 2, nullptr, "Is a directory"},
        {"OUT's parent a regular file", {"tap", "@IMG", "@FILE/out.tap"}, 2, nullptr,
         "cannot create @FILE/out.tap: Not a directory"},
        {"standard output full", {"tap", "@IMG", "-"}, 2, nullptr, "cannot write standard output: No space left on device",
         after::anything, false, false, -1, 022, "/dev/full"},
        {"OUT the image itself", {"tap", "@IMG", "@IMG"}, 2, nullptr, "is the image itself"},
        {"OUT a symbolic link", {"tap", "@IMG", "@LINK"}, 0, "Wrote @LINK: 1 file", nullptr, after::link_kept, false, true,
         0600},
        {"info on a full standard output", {"info", "@IMG"}, 2, nullptr, "cannot write standard output: No space left",
         after::anything, false, false, -1, 022, "/dev/full"},
        {"wav from a pipe that fails to write", {"wav", "-", "@OUT"}, 2, nullptr, "cannot write @OUT: File too large",
         after::out_as_before, true, true, 0600, 022, "", false, 1000, true},
        {"a write that fails half way leaves OUT as it was", {"wav", "@IMG", "@OUT", "--rate=44100"}, 2, nullptr,
         "cannot write @OUT: File too large", after::out_as_before, false, true, 0600, 022, "", false, 16384, true},
        {"a tap write that fails leaves no OUT", {"tap", "@IMG", "@OUT"}, 2, "Summary: 1 file,",
         "cannot write @OUT: File too large", after::no_out, false, false, -1, 022, "", false, 100, true},
        {"a signal half way through the write leaves OUT as it was", {"wav", "@IMG", "@OUT", "--rate=44100"},
         128 + SIGXFSZ, nullptr, "", after::out_as_before, false, true, 0600, 022, "", false, 16384, false},
    };
    for (const cli_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no case sees the output or the leftovers of the one
        // before.
        scratch_dir d;
        const std::string out = d.file("out.wav"), plain = d.file("plain"), fifo = d.file("fifo"),
                          empty = d.file("empty"), dashed = d.file("-image"), link = d.file("link");
        std::vector<std::string> known = {"plain", "fifo", "empty", "-image", "link"};
        // The target is relative, so it is looked up in the link's own directory. The link points
        // at nothing until OUT exists, which is why the case that writes through it sets
        // out_exists.
        ASSERT_EQ(symlink("out.wav", link.c_str()), 0);
        write_text(plain, "a regular file\n");
        write_text(empty, "");
        write_text(dashed, text_of(image_bytes));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (c.out_exists) {
            write_text(out, "previous\n", 0600);
            known.push_back("out.wav");
        }
        // Used on the arguments and on the expected texts alike, so a message can be checked with
        // the real path in it. The search starts again from the front after each replacement, so
        // no replacement may contain its own placeholder.
        auto fill = [&](std::string s) {
            const std::pair<const char*, std::string> names[] = {
                {"@IMG", image}, {"@OUT", out}, {"@LINK", link}, {"@DIR", d.path}, {"@FILE", plain}, {"@FIFO", fifo}, {"@EMPTY", empty}};
            for (const auto& n : names)
                for (std::size_t at; (at = s.find(n.first)) != std::string::npos;)
                    s.replace(at, std::strlen(n.first), n.second);
            return s;
        };
        invocation s;
        for (const std::string& a : c.args)
            s.args.push_back(fill(a));
        // The case with -- names its image as plain -image, which is found only from this
        // directory.
        s.cwd = d.path;
        s.stdin_pipe = c.image_on_stdin;
        // Set for each case, but run() feeds it only when stdin_pipe is true.
        s.stdin_data = text_of(image_bytes);
        s.stdin_tty = c.stdin_tty;
        s.stdout_tty = std::string(c.stdout_to) == "tty";
        s.stdout_path = s.stdout_tty ? "" : c.stdout_to;
        s.mask = c.mask;
        s.file_size_limit = c.file_size_limit;
        s.ignore_xfsz = c.ignore_xfsz;
        // The writer is started only for a case that reads the FIFO; elsewhere it would find no
        // reader and just make the run wait for its first sleep.
        if (std::find(c.args.begin(), c.args.end(), "@FIFO") != c.args.end()) {
            s.fifo = fifo;
            s.fifo_data = text_of(image_bytes);
        }
        const run_result r = run(s);
        // These two are fatal and end the whole test: after a timeout or a program that could not
        // be started, the remaining checks would say nothing about the case.
        ASSERT_FALSE(r.killed) << "still running after " << run_seconds << " s";
        ASSERT_NE(r.status, 127) << r.err;
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // A null pointer demands silence, while an empty string is found in any output and so
        // accepts whatever was printed. When standard output carries the .TAP or the WAV, the
        // switch below compares it whole instead.
        if (c.out_has == nullptr) {
            EXPECT_EQ(r.out, "");
        } else if (after::stdout_is_tap != c.then && after::stdout_is_wav != c.then) {
            EXPECT_NE(r.out.find(fill(c.out_has)), std::string::npos) << r.out;
        }
        if (c.err_has == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(fill(c.err_has)), std::string::npos) << r.err;
        }
        // Zeroed because stat leaves it unset when OUT is not there, and the mode check below
        // still reads it after its non-fatal EXPECT_TRUE.
        struct stat st = {};
        const bool out_there = stat(out.c_str(), &st) == 0;
        switch (c.then) {
        case after::anything:
            break;
        case after::out_is_tap:
            EXPECT_EQ(read_file(out), tap);
            break;
        case after::out_as_before:
            EXPECT_EQ(text_of(read_file(out)), "previous\n");
            break;
        case after::no_out:
            EXPECT_FALSE(out_there);
            break;
        case after::out_is_wav44:
            // Compared inside EXPECT_TRUE, so that a difference prints this message and not the
            // bytes of two WAV files.
            EXPECT_TRUE(read_file(out) == wav44100) << "the WAV differs from the plain form's";
            break;
        case after::stdout_is_tap:
            EXPECT_TRUE(r.out == text_of(tap)) << "standard output holds the .TAP and nothing else";
            break;
        case after::stdout_is_wav:
            EXPECT_TRUE(r.out == text_of(wav44100)) << "standard output holds the WAV and nothing else";
            break;
        case after::stdout_is_report:
            EXPECT_EQ(r.out, report);
            break;
        case after::link_kept: {
            // lstat looks at the link itself, where stat would follow it. Had the program put a
            // new file in the link's place, S_ISLNK would fail here even though the content was
            // right.
            struct stat l = {};
            EXPECT_TRUE(lstat(link.c_str(), &l) == 0 && S_ISLNK(l.st_mode));
            EXPECT_EQ(read_file(out), tap);
            break;
        }
        }
        if (c.out_mode >= 0) {
            EXPECT_TRUE(out_there);
            EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(c.out_mode));
        }
        // OUT may already be listed through out_exists; the list is only searched, so a second
        // entry does no harm.
        if (out_there)
            known.push_back("out.wav");
        EXPECT_EQ(joined(leftovers(d.path, known)), "") << "left behind";
        // The image is shared by the cases of this test, so a change to it would also spoil the
        // ones that follow.
        EXPECT_EQ(read_file(image), image_bytes) << "the image is never written";
    }
}

// Files given in the wrong place: each told by its content, each refusal naming the
// likely mix-up, and nothing in the directory written in any refused case.
TEST_F(ImageCli, MixUpsAreRefusedAndNothingIsOverwritten)
{
    // Each text in err_has must appear somewhere in standard error, with its placeholders filled
    // in. An empty list checks nothing there.
    struct mix_up {
        const char* what;
        std::vector<std::string> args; // @CAP and @CAP2 captures, @TAP a .TAP, @WAV @FLAC @AIFF recordings,
                                       // @OURWAV the audio wav writes, @EMPTY, @NOTES a text, @NOISE, @LINK -> @CAP2,
                                       // @NEW a name not there yet
        int status;
        std::vector<const char*> err_has;
        const char* changes = nullptr; // the one file that may change (or appear); else none
        const char* stdin_holds = nullptr; // the file that comes through a pipe as standard input
    };
    // Status 2 marks a refusal, and then no file may change. Status 1 stands in the two rows where
    // a tape with no file is still written out, to a new name or with --force, so there changes is
    // set as it is for a success.
    const mix_up cases[] = {
        {"the arguments swapped", {"tap", "@TAP", "@CAP"}, 2,
         {"morvane-image: @TAP is an Oric .TAP, not a capture\nand @CAP is a capture: the two are swapped? To make the "
          ".TAP from the capture: morvane-image tap @CAP @TAP\n"}},
        {"a .TAP to info", {"info", "@TAP"}, 2,
         {"@TAP is an Oric .TAP, not a capture\nIt is what 'morvane-image tap' makes of a capture: load it in an "
          "emulator as it is."}},
        {"a .TAP through a pipe", {"info", "-"}, 2, {"standard input is an Oric .TAP, not a capture"}, nullptr, "@TAP"},
        {"a WAV recording of no tape", {"info", "@WAV"}, 2,
         {"morvane-image: no Oric tape signal found in @WAV: is it the right channel? (--channel)\n"}},
        {"a FLAC recording libsndfile cannot read", {"map", "@FLAC", "@NEW"}, 2, {"morvane-image: cannot read @FLAC: "}},
        {"an AIFF recording through a pipe", {"tap", "-", "@NEW"}, 2,
         {"standard input is a sound recording, which is read from a file, not a pipe"}, nullptr, "@AIFF"},
        {"the audio wav wrote at 4800 Hz, read as the capture it holds", {"info", "@OURWAV"}, 0, {}},
        {"wav's arguments swapped", {"wav", "@OURWAV", "@CAP"}, 2,
         {"the two are swapped? To make the audio from the capture: morvane-image wav @CAP @OURWAV\n"}},
        {"tap over a capture", {"tap", "@CAP", "@CAP2"}, 2,
         {"@CAP2 is a capture; tap would replace it with a .TAP, so it was left as it was\nName a new file as OUT",
          "or add --force"}},
        {"wav over a capture", {"wav", "@CAP", "@CAP2"}, 2, {"@CAP2 is a capture; wav would replace it with audio"}},
        {"map over a capture", {"map", "@CAP", "@CAP2"}, 2, {"@CAP2 is a capture; map would replace it with a picture"}},
        {"tap over a capture through a link", {"tap", "@CAP", "@LINK"}, 2, {"@LINK is a capture; tap would replace"}},
        {"tap over a recording", {"tap", "@CAP", "@WAV"}, 2,
         {"@WAV is a sound recording (WAV); tap would replace it with a .TAP"}},
        {"wav over a recording", {"wav", "@CAP", "@FLAC"}, 2,
         {"@FLAC is a sound recording (FLAC); wav would replace it with audio"}},
        {"wav over a .TAP", {"wav", "@CAP", "@TAP"}, 2,
         {"@TAP is an Oric .TAP; wav would replace it with audio", "Did you mean: morvane-image tap @CAP @TAP ?"}},
        {"map over a .TAP", {"map", "@CAP", "@TAP"}, 2, {"@TAP is an Oric .TAP; map would replace it with a picture"}},
        {"tap over the audio wav wrote", {"tap", "@CAP", "@OURWAV"}, 2,
         {"Did you mean: morvane-image wav @CAP @OURWAV ?"}},
        {"no file over a file", {"tap", "@EMPTY", "@NOTES"}, 2,
         {"no file found in @EMPTY, so @NOTES was left as it was: a .TAP of no file would empty it\n"}},
        {"noise over a file", {"tap", "@NOISE", "@NOTES"}, 2,
         {"@NOISE is neither a capture nor a sound recording"}},
        {"an empty WAV over a file", {"wav", "@EMPTY", "@NOTES"}, 2, {"@EMPTY is empty, so @NOTES was left as it was"}},
        {"noise swapped with a capture", {"tap", "@NOISE", "@CAP"}, 2,
         {"@NOISE does not look like a capture\nand @CAP is a capture: the two are swapped?"}},
        // What is no mix-up is written as before, or with --force.
        {"--force over a capture", {"tap", "--force", "@CAP", "@CAP2"}, 0, {}, "@CAP2"},
        {"tap over a .TAP", {"tap", "@CAP", "@TAP"}, 0, {}, "@TAP"},
        {"wav over the audio wav wrote", {"wav", "@CAP", "@OURWAV", "--rate=44100"}, 0, {}, "@OURWAV"},
        {"no file with --force", {"tap", "@EMPTY", "@NOTES", "--force"}, 1, {}, "@NOTES"},
        {"no file to a new name", {"tap", "@EMPTY", "@NEW"}, 1, {}, "@NEW"},
        {"noise, most of its pulses malformed", {"info", "@NOISE"}, 2,
         {"@NOISE is neither a capture nor a sound recording: most of its pulses are malformed"}},
        {"a map", {"map", "@CAP", "@NEW"}, 0, {}, "@NEW"},
    };
    // The header holds zero bytes, which would end an ordinary C string early; so the string is
    // made at its full 44 bytes and filled by memcpy.
    std::string recording(44, '\0');
    std::memcpy(&recording[0], "RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data\0\x10\0\0",
                44);
    // The samples after the header never vary, so there is no tape signal in them to be found.
    recording += std::string(4096, '\x7F');
    // The fixed seed gives the same noise on each run, so how it is judged does not change from
    // one run to the next.
    std::mt19937 rng(7);
    std::string noise;
    for (int i = 0; i < 5000; ++i)
        noise += static_cast<char>(rng() & 0xFF);
    // Made from another tape than image, so that cap and cap2.tap differ and writing one over the
    // other would show.
    std::vector<std::uint8_t> other_capture;
    {
        scratch_dir d;
        write_capture_image(tape_waves(fixture("rl-bin.tap"), tape_format::fast, tape_layout{}), d.file("c"));
        other_capture = read_file(d.file("c"));
    }
    // What each directory starts with, and also what its files are compared with afterwards. The
    // FLAC and AIFF starts give their length outright because of the zero bytes in them.
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"cap", text_of(image_bytes)},
        {"cap2.tap", text_of(other_capture)},
        {"game.tap", text_of(read_file(std::string(FIXTURES_DIR) + "/rl-bin.tap"))},
        {"tape.wav", recording},
        {"tape.flac", std::string("fLaC\0\0\0\x22", 8) + std::string(400, '\x11')},
        {"tape.aiff", std::string("FORM\0\0\x10\0AIFFCOMM", 16) + std::string(400, '\x22')},
        {"ours.wav", text_of(wav4800)},
        {"empty", ""},
        {"notes.txt", "the tapes to capture next\n"},
        {"noise", noise},
    };
    // @CAP2 must stand before @CAP, which is the beginning of it. The other way round, @CAP2 would
    // turn into the path of cap with a 2 after it, and cap2.tap would never be named.
    const std::pair<const char*, const char*> names[] = {
        {"@CAP2", "cap2.tap"}, {"@CAP", "cap"},    {"@TAP", "game.tap"}, {"@WAV", "tape.wav"},     {"@FLAC", "tape.flac"},
        {"@AIFF", "tape.aiff"}, {"@OURWAV", "ours.wav"}, {"@EMPTY", "empty"}, {"@NOTES", "notes.txt"}, {"@NOISE", "noise"},
        {"@LINK", "link"},     {"@NEW", "new.out"}};
    for (const mix_up& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        std::vector<std::string> known = {"link"};
        for (const auto& f : contents) {
            write_text(d.file(f.first), f.second);
            known.push_back(f.first);
        }
        ASSERT_EQ(symlink("cap2.tap", d.file("link").c_str()), 0);
        auto fill = [&](std::string s) {
            for (const auto& n : names)
                for (std::size_t at; (at = s.find(n.first)) != std::string::npos;)
                    s.replace(at, std::strlen(n.first), d.file(n.second));
            return s;
        };
        invocation s;
        for (const std::string& a : c.args)
            s.args.push_back(fill(a));
        s.cwd = d.path;
        // The content goes through a pipe, so the program gets no file name and has to tell what
        // it is from the bytes alone.
        if (c.stdin_holds != nullptr) {
            s.stdin_pipe = true;
            s.stdin_data = text_of(read_file(fill(c.stdin_holds)));
        }
        const run_result r = run(s);
        ASSERT_FALSE(r.killed) << "still running after " << run_seconds << " s";
        ASSERT_NE(r.status, 127) << r.err;
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const char* has : c.err_has)
            EXPECT_NE(r.err.find(fill(has)), std::string::npos) << r.err;
        // The tape with no file is the exception: its report, Summary: 0 files, may stand on
        // standard output although OUT is then refused.
        if (c.status == 2 && r.out.find("Summary: 0 files") == std::string::npos) {
            EXPECT_EQ(r.out, "") << "a refusal says nothing on standard output but what no file found is";
        }
        // Empty when nothing may change; no path equals it, so the loop below then compares each
        // of the files.
        const std::string changes = c.changes != nullptr ? fill(c.changes) : "";
        for (const auto& f : contents) {
            if (d.file(f.first) != changes) {
                EXPECT_TRUE(text_of(read_file(d.file(f.first))) == f.second) << f.first << " was written";
            }
        }
        if (!changes.empty()) {
            struct stat st = {};
            EXPECT_EQ(stat(changes.c_str(), &st), 0) << changes;
            // A file that was there before must now hold something else. That is why the row over
            // ours.wav asks for 44100 Hz: the file holds the audio at 4800 Hz, and the same rate
            // would give the same bytes. For @NEW nothing matches, and its being there is enough.
            for (const auto& f : contents) {
                if (d.file(f.first) == changes) {
                    EXPECT_FALSE(text_of(read_file(changes)) == f.second) << changes << " was to be written";
                }
            }
            // Takes off the directory and its slash, as leftovers compares bare names. This is
            // what lets new.out pass the check below.
            known.push_back(changes.substr(d.path.size() + 1));
        }
        // The rows that change these two files both run tap on @CAP, so the result must be the
        // .TAP the fixture image was made from.
        if (changes == d.file("cap2.tap") || changes == d.file("game.tap")) {
            EXPECT_EQ(read_file(changes), tap) << "the .TAP of the capture";
        }
        EXPECT_EQ(joined(leftovers(d.path, known)), "") << "left behind";
    }
}

// A file that is neither a capture nor a sound recording, named as a sound file: one
// line says what it is, the name's hint with it, and nothing is written.
TEST_F(ImageCli, ATextFileNamedAsASoundGetsOneLine)
{
    scratch_dir d;
    const std::string text = d.file("Tape.WAV"), out = d.file("new.out");
    write_text(text, "the tapes to capture next, and the ones done\n");
    // info takes no OUT, so only tap and map could have created one.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"info", text}, {"tap", text, out},
                                                                                      {"map", text, out}}) {
        SCOPED_TRACE(args[0]);
        invocation s;
        s.args = args;
        const run_result r = run(s);
        EXPECT_EQ(r.status, 2);
        // Compared whole, so a second line or a usage text would fail. The file is named Tape.WAV
        // and the message says .wav: the hint has to come whatever the case of the letters.
        EXPECT_EQ(r.err, "morvane-image: " + text + " is neither a capture nor a sound recording: most of its pulses are "
                         "malformed, and a capture's never are (its name ends in .wav, but it begins as no sound file "
                         "does)\n");
        EXPECT_EQ(r.out, "");
        struct stat st;
        EXPECT_NE(stat(out.c_str(), &st), 0) << "nothing written";
    }
}

// Each refusal must give its reason and leave files empty; a real .TAP is loaded at the end to
// show that the function does not simply refuse whatever it is given.
TEST(LoadTap, WhatIsNoTapFailsAtOnceWithItsReason)
{
    scratch_dir d;
    const std::string fifo = d.file("fifo"), huge = d.file("huge.tap");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // One byte past the limit, the rest of it a real .TAP's start.
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<std::uint8_t> start = read_file(std::string(FIXTURES_DIR) + "/rl-bas.tap");
        std::fwrite(start.data(), 1, start.size(), f);
        // Seeking to the limit and writing one byte makes a file of limit + 1 bytes: at 4 MiB, the
        // byte at offset 4194304 gives a size of 4194305. The gap is never written and reads as
        // zeros.
        ASSERT_EQ(std::fseek(f, static_cast<long>(tap_size_limit), SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    struct load_case {
        std::string path;
        const char* why;
    };
    const load_case cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"}, // no writer: it must not wait for one
        {d.path, "Is a directory"},
        {huge, "longer than any .TAP (at most 4 MiB)"},
        {d.file("missing.tap"), "No such file or directory"},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<tap_file> files;
        std::string why;
        EXPECT_FALSE(load_tap(c.path, files, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // This matters most for the huge file, whose start is a real .TAP: nothing read from it
        // may be handed back along with the failure.
        EXPECT_TRUE(files.empty());
    }
    std::vector<tap_file> files;
    std::string why;
    EXPECT_TRUE(load_tap(std::string(FIXTURES_DIR) + "/rl-bas.tap", files, why)) << why;
    EXPECT_EQ(files.size(), 1u);
}

// Runs tap_to_wav through the same run() as the other program. In the table, status 1 stands for a
// file that cannot be read or written and 2 for a wrong command line.
TEST(TapToWav, FailsCleanly)
{
    scratch_dir d;
    const std::string plain = d.file("plain"), good = d.file("sender.wav");
    write_text(plain, "a regular file\n");
    struct tool_case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string tap = std::string(FIXTURES_DIR) + "/rl-bas.tap";
    const tool_case cases[] = {
        {{"/dev/zero", good}, 1, "tap_to_wav: cannot use /dev/zero: not a regular file"},
        {{tap, plain + "/x.wav"}, 1, "tap_to_wav: cannot create " + plain + "/x.wav: Not a directory"},
        {{tap, "/dev/full"}, 1, "tap_to_wav: cannot write /dev/full: No space left on device"},
        {{tap}, 2, "usage: tap_to_wav IN.TAP OUT.WAV"},
        {{tap, good}, 0, ""},
    };
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        invocation s;
        s.program = TAP_TO_WAV_PROGRAM;
        s.args = c.args;
        const run_result r = run(s);
        ASSERT_FALSE(r.killed);
        ASSERT_NE(r.status, 127) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        // The row that succeeds has an empty text, which is found in any output, so only its
        // status is checked here.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // This is the file written by the last row, the one that succeeds; the first row names it too,
    // but ends with an error.
    const std::vector<std::uint8_t> w = read_file(good);
    // Fatal, because the next line takes the first four bytes and must not reach past the end of a
    // short or absent file.
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(text_of(std::vector<std::uint8_t>(w.begin(), w.begin() + 4)), "RIFF");
}

} // namespace
