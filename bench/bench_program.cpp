// The shipped program end to end through the test double of libieee1284: a full
// capture of 6,480,000 bits and its image, with wall time and peak memory; and the same
// program and double with the port opened and the same bits loaded but no bit sent
// (the key at once), whose peak is the double's share with everything the program has
// before its capture. As root, the program runs as an unprivileged user, so a failed
// preload could reach no real port; it runs copies of the program and the double put
// in DIR, which that user can read.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bench.h"

namespace {

struct run_result {
    int status = -1; // exit status, or 128 + signal
    long peak_kb = 0;
    double wall = 0;
    long image_bytes = -1;
};

[[noreturn]] void fail(const std::string& why)
{
    std::printf("5. morvane end to end: failed, %s\n", why.c_str());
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
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0)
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
    std::remove(bits_path.c_str());
    std::remove((dir + "/image.tap").c_str());
    std::remove(program.c_str());
    std::remove(fake.c_str());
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
                "0.77 MB, and the image's blocks)\n",
                (full.peak_kb - none.peak_kb) / 1024.0);
    return 0;
}
