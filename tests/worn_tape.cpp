// A worn tape to look at: the fixtures laid out again and again, fast and slow, with
// what an old cassette and deck do to them, cut to the length asked, as the pulse
// image the capture program writes. Made from the tape's layout alone (tape_damage).
//   worn_tape FIXTURES MINUTES SEED OUT
// Its stretches: the capture started late into a file (a fragment), light damage, a
// slow-format side, a worn stretch (many flips, dropouts, pauses), a burst of noise
// between stretches (bytes outside any file), then light damage again.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tape_damage.h"

namespace {

std::vector<tap_file> load(const std::string& dir, std::vector<const char*> names)
{
    std::vector<tap_file> files;
    for (const char* name : names) {
        std::string why;
        if (!load_tap(dir + "/" + name, files, why)) {
            std::fprintf(stderr, "worn_tape: cannot load %s/%s: %s\n", dir.c_str(), name, why.c_str());
            std::exit(1);
        }
    }
    return files;
}

void damage(wave_tape& t, double flip_rate, int dropouts, int pauses, std::mt19937_64& rng)
{
    flip_at_random(t, flip_rate, rng);
    for (int k = 0; k < dropouts + pauses && t.waves.size() > 100; ++k) {
        const std::size_t at = rng() % (t.waves.size() - 50);
        if (k < dropouts)
            drop_waves(t, at, 1 + rng() % 40);
        else
            pause_before(t, at);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: worn_tape FIXTURES MINUTES SEED OUT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double minutes = std::strtod(argv[2], nullptr);
    std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
    const std::vector<tap_file> all = load(dir, {"ch376-cd.tap", "edge.tap", "ludo-main.tap", "ludo-titl.tap",
                                                 "orickong-en.tap", "rl-bas.tap", "rl-bin.tap"});
    const std::vector<tap_file> small = load(dir, {"rl-bas.tap", "rl-bin.tap", "ludo-titl.tap"});

    std::vector<std::uint8_t> waves;
    std::uint64_t bits = 0;
    const std::uint64_t want = static_cast<std::uint64_t>(minutes * 60 * 4800);
    auto add = [&](const wave_tape& t) {
        for (const std::uint8_t w : t.waves) {
            if (bits >= want)
                return;
            waves.push_back(w);
            bits += pulse_length(w);
        }
    };
    auto noise = [&](std::size_t count) {
        wave_tape t;
        noise_before(t, count, rng);
        add(t);
    };
    for (int round = 0; bits < want; ++round) {
        const int stretch = round % 5;
        wave_tape t = make_tape(stretch == 2 ? small : all, stretch == 2 ? tape_format::slow : tape_format::fast);
        if (round == 0)
            start_late(t, t.marks[0].data + 3000); // the first file's header never seen
        if (stretch == 3)
            damage(t, 8e-4, 40, 15, rng);
        else
            damage(t, stretch == 2 ? 1e-4 : 2e-5, 4, 2, rng);
        add(t);
        noise(9600); // a few seconds of hiss between stretches
    }
    const std::vector<std::uint8_t> image = pulse_image(waves);
    std::FILE* f = std::fopen(argv[4], "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    std::printf("worn_tape: %s, %.1f minutes, %zu waves\n", argv[4], static_cast<double>(bits) / 4800 / 60, waves.size());
    return 0;
}
