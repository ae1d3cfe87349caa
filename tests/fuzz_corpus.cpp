// Seeds for the decoder's fuzz run: the fixtures laid out as tapes, fast and slow,
// as pulse images, each cut to what the run takes. usage: fuzz_corpus FIXTURES DIR MAX
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tape_damage.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_corpus FIXTURES DIR MAX_BYTES\n");
        return 2;
    }
    const std::size_t max = std::strtoul(argv[3], nullptr, 10);
    const char* const names[] = {"ch376-cd.tap",    "edge.tap",   "ludo-main.tap", "ludo-titl.tap",
                                 "orickong-en.tap", "rl-bas.tap", "rl-bin.tap"};
    for (const char* name : names) {
        std::vector<tap_file> files;
        std::string why;
        if (!load_tap(std::string(argv[1]) + "/" + name, files, why)) {
            std::fprintf(stderr, "fuzz_corpus: %s: %s\n", name, why.c_str());
            return 1;
        }
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            std::vector<std::uint8_t> image = pulse_image(make_tape(files, format).waves);
            if (image.size() > max)
                image.resize(max);
            const std::string path = std::string(argv[2]) + "/" + name + (format == tape_format::fast ? ".fast" : ".slow");
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
                std::perror(path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
