// The shipped program end to end through the test double of libieee1284: a full
// capture of 6,480,000 bits and its image; wall time and peak memory. As root, the
// program runs as an unprivileged user, so a failed preload could reach no real port.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench.h"

namespace {

// Peak resident memory of a program run with the test double in front of it.
long peak_kb(const char* program, const char* fake, const std::string& dir, const std::string& bits_path,
             int& exit_status, double& wall)
{
    int keyboard[2];
    if (pipe(keyboard) != 0)
        return -1;
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(keyboard[0], STDIN_FILENO);
        close(keyboard[1]);
        if (!freopen("/dev/null", "w", stdout) || chdir(dir.c_str()) != 0)
            _exit(126);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        const std::string preload = std::string("LD_PRELOAD=") + fake;
        const std::string bits = "FAKE1284_BITS=" + bits_path;
        char* env[] = {const_cast<char*>(preload.c_str()), const_cast<char*>(bits.c_str()), nullptr};
        execle(program, program, static_cast<char*>(nullptr), env);
        _exit(127);
    }
    close(keyboard[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall = seconds_since(t);
    close(keyboard[1]);
    exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_program MORVANE FAKE_LIBRARY DIR\n");
        return 2;
    }
    const std::string dir = argv[3];
    const std::string bits_path = dir + "/bench-bits";
    {
        std::FILE* f = std::fopen(bits_path.c_str(), "w");
        std::mt19937 rng(3);
        for (long i = 0; i < 6480000; ++i)
            std::fputc((rng() & 1) ? '1' : '0', f);
        std::fclose(f);
    }
    int status = 0, true_status = 0;
    double wall = 0, true_wall = 0;
    const long kb = peak_kb(argv[1], argv[2], dir, bits_path, status, wall);
    // The double's own share: the same preload in front of a program that does nothing.
    const long double_kb = peak_kb("/bin/true", argv[2], dir, bits_path, true_status, true_wall);
    std::printf("5. morvane end to end, full capture (810000 bytes) and its image: exit status %d "
                "(2: the buffer filled), %.2f s wall, peak memory %.2f MB (goal under 4 MB); /bin/true with the same "
                "test double preloaded: %.2f MB\n",
                status, wall, kb / 1024.0, double_kb / 1024.0);
    std::remove(bits_path.c_str());
    std::remove((dir + "/image.tap").c_str());
    return 0;
}
