// How far each fault of a recording can go before the tape stops coming back exact
// with status 0: its breaking point, for morvane-image (the recording decoded) and for
// morvane-demo --wav (the recording through the model of the Oric's tape input into
// the real sender, captured by the real receiver, the capture decoded). The recordings
// are the test generator's (sound_faults.h) from ludo-titl.tap, fast format, 44.1 kHz
// 16-bit (32-bit float for bad samples), set to a level that does not clip: the
// breaking point is the harshest level of the steps below at which the .TAP is exact,
// every step from the mildest up to it exact too. Each level tried is shown by one
// character: '.' exact with status 0, 'x' not, '!' a wrong byte with no spot at it or a
// status 0 for a tape that is not exact (the faults that must never be). With --seeds N,
// the rows made with chance (hiss, bad samples) are tried with N seeds at each level: a
// level's mark is its worst seed's, and each '!' is listed with its seed.
//   bench_sound_faults [DIR] [ROW] [--seeds N]   DIR: /dev/shm by default, else /tmp; ROW: one row's name
//   bench_sound_faults write ROW LEVEL FILE [SEED]  the recording of one level alone, to try a tool on
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sound_faults.h"
#include "tape/sources/recording_decode.h"
#include "tape_judge.h"

extern char** environ;

namespace {

constexpr double rate = 44100;
constexpr int demos_at_once = 8;

enum class fault { hum, quiet, fade, all_pass, hiss, bad_samples, channels };

struct fault_row {
    const char* name;
    const char* what;
    fault kind;
    double mildest, harshest, step; // the step's sign is the way to the harsher
    const char* goal;               // morvane-image's
};

// Steps of 3 dB for hum, 2 dB for level, one all-pass section, 1 dB for hiss.
const fault_row rows[] = {
    {"hum", "50 Hz hum and its harmonics, dB against the signal (RMS)", fault::hum, -12, 18, 3, "+6"},
    {"quiet", "a quiet tape, its peak in dBFS", fault::quiet, -6, -70, -2, "-40"},
    {"fade", "a tape fading from -6 dBFS to this peak at its end", fault::fade, -6, -70, -2, "-40"},
    {"all-pass", "first-order all-pass sections at 2 kHz", fault::all_pass, 0, 12, 1, "8"},
    {"hiss", "white noise, signal to noise in dB (RMS, the whole band)", fault::hiss, 20, 0, -1, "6"},
    {"bad-samples", "NaN and Inf samples in a float recording", fault::bad_samples, 0, 5, 1, "100"},
    {"channels", "the tape on the last of this many channels, the others silent", fault::channels, 1, 8, 1, "8"},
};

// NaN and Inf samples, by level: 0, 1, 3, 10, 30, 100.
std::size_t bad_count(double level)
{
    constexpr std::size_t counts[] = {0, 1, 3, 10, 30, 100};
    return counts[static_cast<std::size_t>(level)];
}

std::string level_text(const fault_row& row, double level)
{
    char text[32];
    if (row.kind == fault::bad_samples)
        std::snprintf(text, sizeof text, "%zu", bad_count(level));
    else
        std::snprintf(text, sizeof text, row.kind == fault::hum ? "%+.0f" : "%.0f", level);
    return text;
}

// The recording of one level of a row, written to `path`.
// Whether a row's recordings are made with chance, and so differ by seed.
bool by_chance(const fault_row& row)
{
    return row.kind == fault::hiss || row.kind == fault::bad_samples;
}

// Seed 0 is the one the figures have always been measured with.
bool write_case(const fault_row& row, double level, const std::vector<tap_file>& files, const std::string& path,
                unsigned seed = 0)
{
    sound_tape t = play_tape(files, tape_format::fast, rate);
    std::mt19937_64 rng(static_cast<std::uint64_t>(level * 16 + 1000) + 7919u * seed);
    int channels = 1, format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    switch (row.kind) {
    case fault::hum:
        add_mains_hum(t, level);
        break;
    case fault::quiet:
        change_level(t, level + 6); // the tape's own peak is -6 dBFS
        break;
    case fault::fade:
        fade(t, level + 6);
        break;
    case fault::all_pass:
        add_all_pass(t, static_cast<int>(level), 2000);
        break;
    case fault::hiss:
        add_hiss(t, level, rng);
        break;
    case fault::bad_samples:
        add_bad_samples(t, bad_count(level), rng);
        format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        break;
    case fault::channels:
        channels = static_cast<int>(level);
        break;
    }
    // Set as a recording level would be: no peak past 0.9 of full scale.
    float peak = 0;
    for (const float s : t.samples)
        if (std::isfinite(s))
            peak = std::max(peak, std::fabs(s));
    if (peak > 0.9f)
        for (float& s : t.samples)
            s = static_cast<float>(s * 0.9 / peak);
    std::vector<float> frames(t.samples.size() * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t i = 0; i < t.samples.size(); ++i)
        frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channels - 1)] = t.samples[i];
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "bench_sound_faults: cannot create %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const sf_count_t n = static_cast<sf_count_t>(t.samples.size());
    const bool ok = sf_writef_float(f, frames.data(), n) == n;
    sf_close(f);
    return ok;
}

enum class outcome { exact, not_exact, never };

// A case's outcome, and for one that must never be, what it was.
struct judged_case {
    outcome got = outcome::not_exact;
    std::string why;
};

judged_case judged(const std::vector<tap_file>& files, const tape_report& report)
{
    const verdict v = judge(files, report);
    if (v.unreported > 0)
        return {outcome::never, std::to_string(v.unreported) + " wrong bytes with no spot, the first at " +
                                    v.first_unreported};
    if (v.clean && !v.all_right)
        return {outcome::never, "status 0 for a tape that is not exact"};
    return {v.clean && v.all_right ? outcome::exact : outcome::not_exact, ""};
}

judged_case through_image(const std::vector<tap_file>& files, const std::string& path)
{
    tape_report report;
    recording_facts facts;
    std::string why;
    if (decode_recording(path, recording_left, false, report, facts, why) != recording_result::decoded)
        return {};
    return judged(files, report);
}

// morvane-demo --wav in a directory of its own, its words into demo.txt.
pid_t start_demo(const std::string& dir, const std::string& wav)
{
    const std::string log = dir + "/demo.txt";
    std::vector<std::string> args = {MORVANE_DEMO_PROGRAM, "--wav", wav};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

judged_case through_demo(const std::vector<tap_file>& files, const std::string& dir)
{
    std::ifstream in(dir + "/image.tap", std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.empty())
        return {};
    return judged(files, decode_tape(image));
}

char mark(outcome o)
{
    return o == outcome::exact ? '.' : o == outcome::never ? '!' : 'x';
}

// The harshest level exact with every milder one, or none.
std::string breaking_point(const fault_row& row, const std::vector<double>& levels, const std::vector<outcome>& got)
{
    std::string point = "none";
    for (std::size_t i = 0; i < levels.size() && got[i] == outcome::exact; ++i)
        point = level_text(row, levels[i]);
    return point;
}

// The worse of two outcomes: a fault that must never be, else not exact.
outcome worse(outcome a, outcome b)
{
    if (a == outcome::never || b == outcome::never)
        return outcome::never;
    return a == outcome::not_exact || b == outcome::not_exact ? outcome::not_exact : outcome::exact;
}

bool run_row(const fault_row& row, const std::vector<tap_file>& files, const std::string& dir, unsigned seeds)
{
    std::vector<double> levels;
    for (double l = row.mildest; row.step > 0 ? l <= row.harshest + 1e-9 : l >= row.harshest - 1e-9; l += row.step)
        levels.push_back(l);
    if (!by_chance(row))
        seeds = 1;
    // One case a level and seed, the seeds of a level side by side.
    const std::size_t cases = levels.size() * seeds;
    std::vector<std::string> wavs, dirs;
    for (std::size_t i = 0; i < cases; ++i) {
        dirs.push_back(dir + "/" + row.name + "_" + std::to_string(i));
        mkdir(dirs.back().c_str(), 0700);
        wavs.push_back(dirs.back() + "/recording.wav");
        if (!write_case(row, levels[i / seeds], files, wavs.back(), static_cast<unsigned>(i % seeds)))
            return false;
    }
    std::vector<judged_case> image(cases), demo(cases);
    std::size_t next = 0, running = 0;
    std::vector<pid_t> pids(cases, -1);
    while (next < cases || running > 0) {
        if (next < cases && running < demos_at_once) {
            pids[next] = start_demo(dirs[next], wavs[next]);
            running += pids[next] > 0;
            image[next] = through_image(files, wavs[next]); // while the demos run
            ++next;
            continue;
        }
        int status = 0;
        const pid_t done = wait(&status);
        if (done < 0)
            break;
        --running;
    }
    bool failed = false;
    for (std::size_t i = 0; i < cases; ++i) {
        failed |= pids[i] < 0;
        demo[i] = through_demo(files, dirs[i]);
        for (const char* f : {"/recording.wav", "/image.tap", "/demo.txt"})
            unlink((dirs[i] + f).c_str());
        rmdir(dirs[i].c_str());
    }
    // Each level's worst seed.
    std::vector<outcome> image_worst(levels.size(), outcome::exact), demo_worst(levels.size(), outcome::exact);
    std::string nevers;
    for (std::size_t i = 0; i < cases; ++i) {
        image_worst[i / seeds] = worse(image_worst[i / seeds], image[i].got);
        demo_worst[i / seeds] = worse(demo_worst[i / seeds], demo[i].got);
        for (const auto& [route, c] : {std::pair{"morvane-image", &image[i]}, std::pair{"morvane-demo --wav", &demo[i]}})
            if (c->got == outcome::never)
                nevers += std::string("  ! ") + route + " at " + level_text(row, levels[i / seeds]) + ", seed " +
                          std::to_string(i % seeds) + ": " + c->why + "\n";
    }
    std::string image_marks, demo_marks;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        image_marks += mark(image_worst[i]);
        demo_marks += mark(demo_worst[i]);
    }
    std::printf("%s: %s, from %s to %s in steps of %s%s\n", row.name, row.what, level_text(row, levels.front()).c_str(),
                level_text(row, levels.back()).c_str(),
                row.kind == fault::bad_samples ? "0, 1, 3, 10, 30, 100" : level_text(row, std::fabs(row.step)).c_str(),
                seeds > 1 ? (", " + std::to_string(seeds) + " seeds each").c_str() : "");
    std::printf("  morvane-image        %-34s breaking point %s (goal: %s)\n", image_marks.c_str(),
                breaking_point(row, levels, image_worst).c_str(), row.goal);
    std::printf("  morvane-demo --wav   %-34s breaking point %s\n", demo_marks.c_str(),
                breaking_point(row, levels, demo_worst).c_str());
    std::fputs(nevers.c_str(), stdout);
    if (failed)
        std::printf("  (morvane-demo could not be started: %s)\n", MORVANE_DEMO_PROGRAM);
    return !failed;
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "write") == 0) {
        for (const fault_row& row : rows)
            if (std::strcmp(row.name, argv[2]) == 0) {
                std::vector<tap_file> files;
                std::string why;
                if (!load_tap(std::string(FIXTURES_DIR) + "/ludo-titl.tap", files, why))
                    return 1;
                const unsigned seed = argc == 6 ? static_cast<unsigned>(std::atoi(argv[5])) : 0;
                return write_case(row, std::atof(argv[3]), files, argv[4], seed) ? 0 : 1;
            }
        std::fprintf(stderr, "bench_sound_faults: no row named %s\n", argv[2]);
        return 2;
    }
    struct stat st;
    std::string dir = stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp", only;
    unsigned seeds = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            seeds = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (argv[i][0] == '/' || argv[i][0] == '.')
            dir = argv[i];
        else
            only = argv[i];
    }
    std::vector<tap_file> files;
    std::string why;
    const std::string tape = std::string(FIXTURES_DIR) + "/ludo-titl.tap";
    if (!load_tap(tape, files, why)) {
        std::fprintf(stderr, "bench_sound_faults: %s: %s\n", tape.c_str(), why.c_str());
        return 1;
    }
    const std::string work = dir + "/bench_sound_faults_" + std::to_string(getpid());
    if (mkdir(work.c_str(), 0700) != 0) {
        std::fprintf(stderr, "bench_sound_faults: cannot create %s: %s\n", work.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("Breaking points of recording faults ('.' exact with status 0, 'x' not, '!' a silent wrong byte"
                " or a false status 0), ludo-titl.tap at 44.1 kHz:\n");
    bool ok = true, any = false;
    for (const fault_row& row : rows)
        if (only.empty() || only == row.name) {
            any = true;
            ok = run_row(row, files, work, seeds) && ok;
        }
    rmdir(work.c_str());
    if (!any) {
        std::fprintf(stderr, "bench_sound_faults: no row named %s\n", only.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
