// A sound recording decoded, beside md5sum reading the same file: 45 minutes of tape
// (the fixtures, fast format, over and over) as a deck would give it, 44.1 kHz 16-bit
// mono (about 238 MB), written into DIR and removed afterwards. Each is run in a
// process of its own, so that its time and its peak memory are its own.
//   bench_recording [DIR]          DIR: /dev/shm by default, else /tmp
//   bench_recording decode FILE    the decoder alone on FILE (what the first one runs)
//   bench_recording write FILE     the recording alone, for timing morvane-image on it
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "fixtures.h"
#include "tape/sources/recording_decode.h"
#include "tape_damage.h"

extern char** environ;

namespace {

constexpr double rate = 44100;
constexpr double minutes = 45;

// Writes the recording a block at a time: the tape's waves as a square wave whose edges
// fall between samples (each sample the mean level over its time), a deck 1 % fast,
// and hiss 30 dB down.
bool write_recording(const std::string& path)
{
    const std::vector<std::uint8_t> tape = make_tape(every_fixture("bench_recording"), tape_format::fast).waves;
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    if (out == nullptr) {
        std::fprintf(stderr, "bench_recording: cannot create %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(minutes * 60 * rate);
    const double unit = rate / 4800 / 1.01; // samples per half of a short wave
    std::vector<short> block;
    std::uint32_t noise = 12345;
    std::size_t wave = 0;
    int half = 0;          // 0 high, 1 low
    double edge = unit;    // where the current half ends, in samples
    double level = 1;
    bool ok = true;
    for (std::uint64_t n = 0; n < total && ok; ++n) {
        // The mean level over [n, n + 1).
        double area = 0, at = static_cast<double>(n);
        while (edge < static_cast<double>(n + 1)) {
            area += (edge - at) * level;
            at = edge;
            half ^= 1;
            if (half == 0)
                wave = (wave + 1) % tape.size();
            level = half == 0 ? 1 : -1;
            edge += half == 0 || tape[wave] ? unit : 2 * unit;
        }
        area += (static_cast<double>(n + 1) - at) * level;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.03;
        block.push_back(static_cast<short>(std::lround((0.5 * area + hiss) * 32767)));
        if (block.size() == 1 << 16 || n + 1 == total) {
            ok = sf_write_short(out, block.data(), static_cast<sf_count_t>(block.size())) ==
                 static_cast<sf_count_t>(block.size());
            block.clear();
        }
    }
    sf_close(out);
    if (!ok)
        std::fprintf(stderr, "bench_recording: cannot write %s\n", path.c_str());
    return ok;
}

struct run_figures {
    double seconds = 0;
    int status = -1;
};

// Runs the command, its standard output into `out` (/dev/null by default). Its peak
// memory is not taken from wait4, which counts what this process had before the exec:
// the decoder says its own.
run_figures run(const std::vector<std::string>& args, const char* out = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    run_figures f;
    pid_t pid;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return f;
    }
    int w = 0;
    waitpid(pid, &w, 0);
    f.seconds = seconds_since(start);
    f.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return f;
}

long decoder_peak_kb(const std::string& said)
{
    long kb = 0;
    if (std::FILE* f = std::fopen(said.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, f) != nullptr)
            if (const char* at = std::strstr(line, "peak "))
                kb = std::atol(at + 5);
        std::fclose(f);
    }
    return kb;
}

int decode_only(const char* path)
{
    tape_report report;
    recording_facts facts;
    std::string why;
    const recording_result r = decode_recording(path, recording_left, false, report, facts, why);
    if (r != recording_result::decoded) {
        std::fprintf(stderr, "bench_recording: %s: %s\n", path,
                     r == recording_result::no_signal ? "no tape signal" : why.c_str());
        return 1;
    }
    std::size_t bytes = 0;
    for (const found_file& f : report.files)
        bytes += f.file.data.size();
    // Its own peak: VmHWM starts again at the exec.
    long peak_kb = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            std::sscanf(line, "VmHWM: %ld kB", &peak_kb);
        std::fclose(status);
    }
    std::printf("%zu files, %zu data bytes, %llu waves, peak %ld kB\n", report.files.size(), bytes,
                static_cast<unsigned long long>(facts.waves), peak_kb);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
        return decode_only(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return write_recording(argv[2]) ? 0 : 1;
    if (argc > 2) {
        std::fprintf(stderr, "usage: bench_recording [DIR]\n"
                             "       bench_recording decode FILE\n"
                             "       bench_recording write FILE\n");
        return 2;
    }
    struct stat st;
    const std::string dir = argc == 2 ? argv[1] : stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    const std::string path = dir + "/bench_recording_" + std::to_string(getpid()) + ".wav";
    if (!write_recording(path)) {
        unlink(path.c_str());
        return 1;
    }
    stat(path.c_str(), &st);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::vector<std::string> md5 = {"md5sum", path}, decode = {self, "decode", path};
    const std::string said = path + ".out";
    run(md5); // the file in the page cache for both
    const run_figures shown = run(decode, said.c_str());
    std::vector<double> md5_times, decode_times;
    long peak = decoder_peak_kb(said);
    if (std::FILE* f = std::fopen(said.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, f) != nullptr)
            std::fputs(line, stdout);
        std::fclose(f);
    }
    bool failed = shown.status != 0;
    for (int round = 0; round < 3; ++round) {
        const run_figures m = run(md5), d = run(decode, said.c_str());
        md5_times.push_back(m.seconds);
        decode_times.push_back(d.seconds);
        peak = std::max(peak, decoder_peak_kb(said));
        failed |= m.status != 0 || d.status != 0;
    }
    unlink(path.c_str());
    unlink(said.c_str());
    const double md5_best = *std::min_element(md5_times.begin(), md5_times.end());
    const double decode_best = *std::min_element(decode_times.begin(), decode_times.end());
    std::printf("recording, %.0f min at 44.1 kHz 16-bit mono (%.0f MB, in %s): md5sum %.2f s, decoded %.2f s"
                " (%.2f times md5sum; goal: at most 1.6), peak memory %.1f MB (goal: at most 64)%s\n",
                minutes, static_cast<double>(st.st_size) / 1e6, dir.c_str(), md5_best, decode_best,
                decode_best / md5_best, static_cast<double>(peak) / 1024, failed ? "; A RUN FAILED" : "");
    return failed ? 1 : 0;
}
