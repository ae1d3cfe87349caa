// The decoder alone on a full-buffer capture of real tapes (every fixture in fast
// format, one after another until the capture buffer's 6,480,000 bits are used), and
// the images for timing morvane-image from outside:
//   bench_decode                      the decoder's time per full buffer
//   bench_decode 45min PATH           45 minutes of fast tape as a pulse image
//   bench_decode ff PATH              a file's leader and header, then 16 MiB of 0xFF
//   bench_decode damaged SEED PATH    the fixtures, fast and slow, with the damage of an
//                                     old tape (flips, dropouts, pauses; some inverted),
//                                     for comparing two builds' output
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "tape/decode.h"
#include "tape_damage.h"

namespace {

const char* const fixture_files[] = {"ch376-cd.tap",    "edge.tap",   "ludo-main.tap", "ludo-titl.tap",
                                     "orickong-en.tap", "rl-bas.tap", "rl-bin.tap"};

std::vector<tap_file> all_fixtures()
{
    std::vector<tap_file> all;
    for (const char* name : fixture_files) {
        std::string why;
        if (!load_tap(std::string(FIXTURES_DIR) + "/" + name, all, why)) {
            std::fprintf(stderr, "bench_decode: cannot load %s: %s\n", name, why.c_str());
            std::exit(1);
        }
    }
    return all;
}

// Whole tapes, fast and slow by turns, until the image holds `image_bits`.
std::vector<std::uint8_t> waves_for(std::uint64_t image_bits, bool slow_too)
{
    const std::vector<tap_file> files = all_fixtures();
    std::vector<std::uint8_t> waves;
    std::uint64_t bits = 0;
    for (int round = 0; bits < image_bits; ++round) {
        const tape_format format = slow_too && round % 4 == 3 ? tape_format::slow : tape_format::fast;
        for (const std::uint8_t w : make_tape(files, format).waves) {
            waves.push_back(w);
            bits += w ? 2 : 3;
            if (bits >= image_bits)
                break;
        }
    }
    return waves;
}

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_decode: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "45min") == 0) {
        const std::vector<std::uint8_t> image = pulse_image(waves_for(45ull * 60 * 4800, false));
        return write_file(argv[2], image) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "ff") == 0) {
        std::vector<tap_file> one(1, all_fixtures().front());
        wave_tape t = make_tape(one, tape_format::fast);
        t.waves.resize(t.marks[0].data);
        std::vector<std::uint8_t> image = pulse_image(t.waves);
        image.resize(image.size() + (16u << 20), 0xFF);
        return write_file(argv[2], image) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "damaged") == 0) {
        const unsigned long seed = std::strtoul(argv[2], nullptr, 10);
        std::mt19937_64 rng(seed);
        std::vector<std::uint8_t> waves;
        for (int round = 0; round < 3; ++round) {
            const tape_format format = (seed + static_cast<unsigned long>(round)) % 3 == 0 ? tape_format::slow : tape_format::fast;
            wave_tape t = make_tape(all_fixtures(), format);
            if (round == 0 && seed % 2 == 1)
                start_late(t, 1000 + rng() % 5000);
            flip_at_random(t, seed % 5 == 0 ? 1e-3 : 1e-4 * static_cast<double>(seed % 7 + 1), rng);
            for (int k = 0; k < 20 && t.waves.size() > 100; ++k) {
                const std::size_t at = rng() % (t.waves.size() - 50);
                if (k % 2 == 0)
                    drop_waves(t, at, 1 + rng() % 30);
                else
                    pause_before(t, at);
            }
            if (seed % 4 == 2 && round == 1)
                invert_signal(t);
            waves.insert(waves.end(), t.waves.begin(), t.waves.end());
        }
        return write_file(argv[3], pulse_image(waves)) ? 0 : 1;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_decode [45min PATH | ff PATH | damaged SEED PATH]\n");
        return 2;
    }
    const std::vector<std::uint8_t> image = pulse_image(waves_for(6480000, true));
    double best = 1e9;
    std::size_t files = 0, bytes = 0;
    for (int run = 0; run < 15; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const tape_report report = decode_tape(image);
        best = std::min(best, seconds_since(start));
        files = report.files.size();
        bytes = 0;
        for (const found_file& f : report.files)
            bytes += f.file.data.size();
    }
    std::printf("decoder, full-buffer capture (%zu bytes, %zu files, %zu data bytes found): %.1f ms, %.0f MB/s"
                " (goal: 3 times faster than before, with morvane-image's I/O)\n",
                image.size(), files, bytes, best * 1e3, static_cast<double>(image.size()) / best / 1e6);
    return 0;
}
