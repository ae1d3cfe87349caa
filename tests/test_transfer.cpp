// The whole run, in a child process as the program would run: its own working
// directory, its standard output on a file or a pipe, its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "tape/sources/pulse_decode.h"
#include "scratch_dir.h"
#include "sim_port.h"
#include "test_helpers.h"

namespace {

// These texts are compared with the child's whole output, so one byte too many or too few fails.
// The banner followed by first_read also proves order: the messages had left the program before it
// first read the port. A run that cannot open its image gives open_failed alone, without the
// banner.
const char banner[] = "Morvane v2.0\n"
                      "Start the tape player and type RUN on the Oric\n"
                      "Press a key on the PC to stop the transfert\n";
const char open_failed[] = "Can't open image.tap for writing\n";
const char first_read[] = "<first status read>\n";

struct program_result {
    int status = -1;
    std::string out;
    std::string err; // the program's own messages
    long status_reads = -1;
    long image_size_at_first_read = -1;
};

// Reads until end of file or an error. A pipe ends only when every copy of its write end is
// closed, so run_program closes its own copies first.
std::string slurp(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

enum class output { file, pipe };

// Runs the transfer in a child; set_up configures the port there.
program_result run_program(const scratch_dir& dir, const std::function<void()>& set_up,
                           output to = output::file, bool unprivileged = false)
{
    // The figures travel on a pipe of their own, so they never mix with the output under test.
    // out_pipe is made in both modes; with output::file nothing is written to it, and it only ends
    // when the child does.
    int report[2], out_pipe[2];
    if (pipe(report) != 0 || pipe(out_pipe) != 0)
        return {};
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    // fork copies unflushed stream buffers too. Without this the child could write the suite's
    // pending text into its own redirected output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20); // a run that blocks ends, and fails, instead of hanging the suite
        // Both files are opened before the user changes below; the descriptors stay usable
        // afterwards.
        int out_fd = to == output::pipe ? out_pipe[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(out_fd, STDOUT_FILENO);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
        // The _exit statuses 96 to 99 each name a step of the child's own set-up or reporting that
        // failed. _exit skips the stream flushes and exit handlers.
        if (chdir(dir.path.c_str()) != 0)
            _exit(99);
        // Root ignores a file's mode, so a permission test needs another user. The group goes
        // first: once setuid has given up root, setgid would be refused.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(98);
        reset_program_state();
        set_up();
        long size_at_first_read = -1;
        // The hook runs inside run_transfer, while size_at_first_read is still in scope. The
        // relative name is found because of the chdir above.
        sim_before_first_read([&] {
            struct stat st;
            size_at_first_read = stat("image.tap", &st) == 0 ? st.st_size : -2;
            // Straight to the output, past the stream: whatever the stream still holds
            // shows up after this mark.
            const char mark[] = "<first status read>\n";
            if (write(STDOUT_FILENO, mark, sizeof mark - 1) < 0)
                _exit(96);
        });
        const int status = run_transfer();
        // Two longs fit in an empty pipe, so this write does not wait for the parent, which is
        // still reading the output at that point.
        const long figures[2] = {sim_status_reads(), size_at_first_read};
        if (write(report[1], figures, sizeof figures) != sizeof figures)
            _exit(97);
        std::exit(status); // normal termination: flushes standard output and the image
    }
    // If the parent kept these write ends, slurp would never see the end of the output, and the
    // read of the figures would hang after a child that died early.
    close(report[1]);
    close(out_pipe[1]);
    program_result r;
    // Emptied before waitpid: a child with more output than the pipe holds would block in its
    // write and never end.
    r.out = slurp(out_pipe[0]);
    long figures[2] = {-1, -1};
    if (read(report[0], figures, sizeof figures) == sizeof figures) {
        r.status_reads = figures[0];
        r.image_size_at_first_read = figures[1];
    }
    close(report[0]);
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A death by signal becomes 128 plus its number, as in a shell: the alarm's SIGALRM, 14 on
    // Linux, gives 142.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Read only after waitpid, when the child's last flush has reached the file.
    if (to == output::file) {
        std::ifstream in(out_path, std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ifstream err(err_path, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    return r;
}

void write_text(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is on file
    // before any child starts.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path)
{
    const std::vector<std::uint8_t> b = read_file(path);
    return {b.begin(), b.end()};
}

TEST(Transfer, StoppedBeforeAnyBitEmptiesAnOldImage)
{
    for (const output to : {output::file, output::pipe}) {
        scratch_dir dir;
        // The old text is 16 bytes long, so a size of 0 at the first read can only come from the
        // file having been emptied.
        write_text(dir.file("image.tap"), "an older capture");
        const program_result r = run_program(dir, [] { sim_play({{0x00, 0x00, 0x00}, 3}); }, to);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(banner) + first_read) << "the messages are out before the capture starts";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.image_size_at_first_read, 0) << "emptied before the capture starts";
        EXPECT_EQ(read_text(dir.file("image.tap")), "");
    }
}

TEST(Transfer, WholeTransferWritesTheImage)
{
    // 1001 is 125 * 8 + 1, so the last byte of the image has one bit of its own. The fixed seed
    // gives the same bits in each run.
    std::vector<std::uint8_t> bits(1001);
    std::mt19937 rng(7);
    for (std::uint8_t& b : bits)
        b = rng() & 1;
    scratch_dir dir;
    const program_result r = run_program(dir, [&] {
        // static, because set_up returns before run_transfer starts and the sender must outlive
        // it.
        static sender_model sender(bits, sender_options{3, 4, 3, true, true, true});
        sim_drive(sender);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(banner) + first_read);
    EXPECT_EQ(r.err, "");
    const pulse_decoding decoded = decode_pulses(read_file(dir.file("image.tap")));
    EXPECT_TRUE(decoded.well_formed);
    // The image holds whole bytes: the 1001 bits are filled up with seven 1s to 126 * 8 = 1008.
    bits.resize(1008, 1);
    EXPECT_EQ(decoded.bits, bits);
}

TEST(Transfer, ImageThatCannotBeOpenedIsLeftAlone)
{
    {
        SCOPED_TRACE("a directory named image.tap");
        scratch_dir dir;
        mkdir(dir.file("image.tap").c_str(), 0755);
        const program_result r = run_program(dir, [] { sim_play({{}, 0}); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, open_failed);
        EXPECT_EQ(r.err, "morvane: image.tap: Is a directory\n") << "the reason, on a line of its own";
        EXPECT_EQ(r.status_reads, 0);
        struct stat st;
        EXPECT_TRUE(stat(dir.file("image.tap").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    {
        SCOPED_TRACE("a read-only image.tap, as a user who is not root");
        scratch_dir dir;
        write_text(dir.file("image.tap"), "the only copy");
        chmod(dir.file("image.tap").c_str(), 0444);
        const program_result r = run_program(dir, [] { sim_play({{}, 0}); }, output::file, true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, open_failed);
        EXPECT_EQ(r.err, "morvane: image.tap: Permission denied\n");
        EXPECT_EQ(r.status_reads, 0);
        EXPECT_EQ(read_text(dir.file("image.tap")), "the only copy");
    }
}

// A FIFO would block the open until a reader came; a terminal can hold no image.
TEST(Transfer, ImageThatIsNoFileIsRefusedAtOnce)
{
    struct not_a_file {
        const char* what;
        std::function<bool(const std::string&)> make;
    };
    // Both can be opened for writing but not seeked, hence the "Illegal seek" in the message. An
    // open that blocked on the FIFO would be ended by the child's alarm and show as a signal
    // status instead of 1.
    const not_a_file cases[] = {
        {"a FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }},
        {"a terminal", [](const std::string& path) { return symlink("/dev/ptmx", path.c_str()) == 0; }},
    };
    for (const not_a_file& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        ASSERT_TRUE(c.make(dir.file("image.tap"))) << std::strerror(errno);
        const program_result r = run_program(dir, [] { sim_play({{}, 0}); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, open_failed);
        EXPECT_EQ(r.err, "morvane: image.tap is a pipe or a device, not a file (Illegal seek): remove it, or run "
                         "morvane elsewhere\n");
        EXPECT_EQ(r.status_reads, 0) << "no capture";
    }
}

TEST(Transfer, FailedImageWriteIsNoSuccess)
{
    scratch_dir dir;
    // On Linux /dev/full opens normally and fails each write with "No space left on device". So
    // the banner and the capture come first, and only the writing of the image goes wrong.
    ASSERT_EQ(symlink("/dev/full", dir.file("image.tap").c_str()), 0);
    const program_result r = run_program(dir, [] {
        static sender_model sender(std::vector<std::uint8_t>(64, 0));
        sim_drive(sender);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(banner) + first_read);
    EXPECT_EQ(r.err, "morvane: Can't write image.tap: No space left on device\n");
}

TEST(Transfer, CaptureCutShortEndsWithItsOwnStatus)
{
    {
        SCOPED_TRACE("the buffer fills");
        scratch_dir dir;
        const program_result r = run_program(dir, [] {
            // Set after reset_program_state, with one byte of room left: 8 of the sender's 20 bits
            // fill it.
            capture_length = capture_capacity - 1; // as if the tape had run that long
            static sender_model sender(std::vector<std::uint8_t>(20, 0));
            sim_drive(sender);
        });
        EXPECT_EQ(r.status, exit_buffer_full);
        EXPECT_EQ(r.out, std::string(banner) + first_read);
        EXPECT_EQ(r.err, "morvane: The capture stopped early: its buffer of 810000 bytes is full\n"
                         "morvane: image.tap holds the bits received until then\n");
        const pulse_decoding decoded = decode_pulses(read_file(dir.file("image.tap")));
        // Only the count is checked, as all but the last byte were never received: 8 * 810000 =
        // 6480000 bits.
        EXPECT_EQ(decoded.bits.size(), 8u * capture_capacity);
    }
    {
        SCOPED_TRACE("the port fails");
        scratch_dir dir;
        const program_result r =
            run_program(dir, [] { sim_play({{0x88, 0x88, 0x00, port_fails}, -1}); });
        EXPECT_EQ(r.status, exit_port_lost);
        EXPECT_EQ(r.out, std::string(banner) + first_read);
        EXPECT_EQ(r.err, "morvane: The port failed during the capture: the simulated port failed\n"
                         "morvane: image.tap holds the bits received before the failure\n");
        const pulse_decoding decoded = decode_pulses(read_file(dir.file("image.tap")));
        // One byte of image is kept despite the failure, where the run stopped before any bit
        // leaves an empty file.
        EXPECT_EQ(decoded.bits, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 1, 1}));
    }
}

} // namespace
