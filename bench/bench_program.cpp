// The shipped program end to end through the test double of libieee1284: a full
// capture of 6,480,000 bits and its image, with wall time and peak memory; and the same
// program and double with the port opened and the same bits loaded but no bit sent
// (the key at once), whose peak is the double's share with everything the program has
// before its capture. As root, the program runs as an unprivileged user, so a failed
// preload could reach no real port; it runs copies of the program and the double put
// in DIR, which that user can read. Then the same full capture at a pace, in a
// pseudo-terminal, where the status thread runs: its share of one core.
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "tape/format/tap.h"

namespace {

struct run_result {
    int status = -1; // exit status, or 128 + signal
    long peak_kb = 0;
    double wall = 0;
    long image_bytes = -1;
};

[[noreturn]] void fail(const std::string& why)
{
    std::printf("5. and 6. morvane end to end: failed, %s\n", why.c_str());
    std::exit(1);
}

void copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !(out << in.rdbuf()) || (out.close(), !out) || chmod(to.c_str(), 0755) != 0)
        fail("cannot copy " + from + " to " + to + ": " + std::strerror(errno));
}

// One run in DIR with the double in front; the key is the end of standard input: at
// once when `key_at_once`, else never (the full buffer ends it).
run_result run(const std::string& program, const std::string& fake, const std::string& dir,
               const std::string& bits_path, bool key_at_once)
{
    std::remove((dir + "/image.tap").c_str());
    int keyboard[2];
    if (pipe(keyboard) != 0)
        fail(std::string("pipe: ") + std::strerror(errno));
    if (key_at_once)
        close(keyboard[1]);
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(keyboard[0], STDIN_FILENO);
        if (!key_at_once)
            close(keyboard[1]);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (access(fake.c_str(), R_OK) != 0) // else the real library would be used
            _exit(126);
        const std::string preload = "LD_PRELOAD=" + fake;
        const std::string bits = "FAKE1284_BITS=" + bits_path;
        char* env[] = {const_cast<char*>(preload.c_str()), const_cast<char*>(bits.c_str()), nullptr};
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), env);
        _exit(127);
    }
    close(keyboard[0]);
    run_result r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        fail(std::string("wait4: ") + std::strerror(errno));
    r.wall = seconds_since(t);
    if (!key_at_once)
        close(keyboard[1]);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_kb = usage.ru_maxrss;
    struct stat st;
    r.image_bytes = stat((dir + "/image.tap").c_str(), &st) == 0 ? st.st_size : -1;
    return r;
}

// CPU seconds of each thread of `pid` but its first, from /proc, added up.
double other_threads_cpu(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr)
        return -1;
    double seconds = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || std::atol(e->d_name) == pid)
            continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t after_name = text.rfind(')');
        if (after_name == std::string::npos)
            continue;
        // Fields 14 and 15, utime and stime, in clock ticks; the name's field ends at ')'.
        std::istringstream fields(text.substr(after_name + 2));
        std::string field;
        for (int i = 3; i < 14 && fields >> field; ++i) {
        }
        long user = 0, system = 0;
        fields >> user >> system;
        seconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return seconds;
}

// The full capture sent at `pace` bits a second, standard error a terminal: the status
// thread's CPU time against the capture's wall time, sampled until the program ends.
void status_row(const std::string& program, const std::string& fake, const std::string& dir,
                const std::string& bits_path, double pace)
{
    std::remove((dir + "/image.tap").c_str());
    int keyboard[2];
    if (pipe(keyboard) != 0)
        fail(std::string("pipe: ") + std::strerror(errno));
    int master = -1;
    winsize size{24, 80, 0, 0};
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        dup2(keyboard[0], STDIN_FILENO);
        close(keyboard[1]);
        if (chdir(dir.c_str()) != 0 || (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) ||
            access(fake.c_str(), R_OK) != 0)
            _exit(126);
        const std::string preload = "LD_PRELOAD=" + fake;
        const std::string bits = "FAKE1284_BITS=" + bits_path;
        const std::string paced = "FAKE1284_PACE=" + std::to_string(static_cast<long>(pace));
        char* env[] = {const_cast<char*>(preload.c_str()), const_cast<char*>(bits.c_str()),
                       const_cast<char*>(paced.c_str()), nullptr};
        execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), env);
        _exit(127);
    }
    close(keyboard[0]);
    double thread_cpu = 0;
    std::string screen;
    for (int status = 0; waitpid(pid, &status, WNOHANG) == 0;) {
        const double now = other_threads_cpu(pid);
        thread_cpu = now >= 0 ? std::max(thread_cpu, now) : thread_cpu;
        char buf[4096];
        pollfd fd{master, POLLIN, 0};
        while (poll(&fd, 1, 0) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            screen.append(buf, static_cast<std::size_t>(n));
        }
        usleep(20000);
    }
    const double wall = seconds_since(t);
    char buf[4096];
    for (pollfd fd{master, POLLIN, 0}; poll(&fd, 1, 100) > 0;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        screen.append(buf, static_cast<std::size_t>(n));
    }
    close(keyboard[1]);
    close(master);
    if (screen.find("morvane: image.tap: 6480000 bits") == std::string::npos)
        fail("6. the paced capture did not end with its summary; the terminal showed: " +
             screen.substr(screen.size() > 400 ? screen.size() - 400 : 0));
    std::printf("6. the status thread, a full capture (a 54-minute tape's bits) sent at %.0f bits a second to the "
                "program in a pseudo-terminal: %.3f s of CPU in %.1f s, %.2f%% of one core (goal under 5%%)\n",
                pace, thread_cpu, wall, thread_cpu / wall * 100);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_program MORVANE FAKE_LIBRARY DIR\n");
        return 2;
    }
    const std::string dir = argv[3];
    const std::string program = dir + "/morvane", fake = dir + "/libfake_ieee1284.so";
    copy(argv[1], program);
    copy(argv[2], fake);
    const std::string bits_path = dir + "/bench-bits";
    {
        std::FILE* f = std::fopen(bits_path.c_str(), "w");
        if (f == nullptr)
            fail("cannot write " + bits_path + ": " + std::strerror(errno));
        std::mt19937 rng(3);
        for (long i = 0; i < 6480000; ++i)
            std::fputc((rng() & 1) ? '1' : '0', f);
        if (std::fclose(f) != 0)
            fail("cannot write " + bits_path + ": " + std::strerror(errno));
    }
    const run_result full = run(program, fake, dir, bits_path, false);
    const run_result none = run(program, fake, dir, bits_path, true);
    // Exit status 2: the buffer filled; the image of 810,000 bytes is 1,620,000 to 2,430,000 bytes.
    if (full.status != 2 || full.image_bytes < 1620000 || full.image_bytes > 2430000)
        fail("the full capture ended with status " + std::to_string(full.status) + " and an image of " +
             std::to_string(full.image_bytes) + " bytes (expected status 2, 1620000 to 2430000 bytes)");
    if (none.status != 0 || none.image_bytes != 0)
        fail("the run stopped at once ended with status " + std::to_string(none.status) + " and an image of " +
             std::to_string(none.image_bytes) + " bytes (expected status 0, an empty image)");
    std::printf("5. morvane end to end, a full capture (810000 bytes) and its image of %ld bytes: %.2f s wall "
                "(goal: the sender's pace alone); peak memory %.2f MB\n",
                full.image_bytes, full.wall, full.peak_kb / 1024.0);
    std::printf("   the double's real share, with the port opened, its bits loaded and no bit sent (the program's "
                "start-up included): %.2f MB\n",
                none.peak_kb / 1024.0);
    std::printf("   what the program's capture and image add to that: %.2f MB (goal at most the capture buffer, "
                "0.77 MB, the image's blocks, and the tape decoder's working memory for the summary)\n",
                (full.peak_kb - none.peak_kb) / 1024.0);
    // For the status thread, a tape's waves: real files, over and over, as the decoder
    // meets them on a long tape.
    {
        std::vector<tap_file> files;
        for (const char* name : {"ludo-titl.tap", "ludo-main.tap", "orickong-en.tap", "rl-bas.tap"}) {
            std::vector<tap_file> more;
            std::string why;
            if (!load_tap(std::string(FIXTURES_DIR) + "/" + name, more, why))
                fail(std::string("cannot load ") + name + ": " + why);
            files.insert(files.end(), more.begin(), more.end());
        }
        const std::vector<std::uint8_t> waves = tape_waves(files, tape_format::fast, tape_layout{});
        std::FILE* f = std::fopen(bits_path.c_str(), "w");
        if (f == nullptr)
            fail("cannot write " + bits_path + ": " + std::strerror(errno));
        for (long i = 0; i < 6480000; ++i)
            std::fputc(waves[static_cast<std::size_t>(i) % waves.size()] != 0 ? '1' : '0', f);
        if (std::fclose(f) != 0)
            fail("cannot write " + bits_path + ": " + std::strerror(errno));
    }
    status_row(program, fake, dir, bits_path, 400000);
    std::remove(bits_path.c_str());
    std::remove((dir + "/image.tap").c_str());
    std::remove(program.c_str());
    std::remove(fake.c_str());
    return 0;
}
