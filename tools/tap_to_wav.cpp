// Build tool: a .TAP as the audio an Oric loads with CLOAD"" (fast format, 44.1 kHz,
// 16-bit at a line-out level, as morvane-image wav makes it), for putting the sender on
// a real Oric. usage: tap_to_wav IN.TAP OUT.WAV
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tape/format/tap.h"
#include "tape/format/wav.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tap_to_wav IN.TAP OUT.WAV\n");
        return 2;
    }
    std::vector<tap_file> files;
    std::string why;
    if (!load_tap(argv[1], files, why)) {
        std::fprintf(stderr, "tap_to_wav: cannot use %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> image = tap_sound_image(files, tape_format::fast);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "tap_to_wav: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    struct stat st;
    const bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    const bool written = write_wav(image, wav_default_rate, out, wav_sound::line_out);
    const int error = errno;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "tap_to_wav: cannot write %s: %s\n", argv[2], std::strerror(written ? errno : error));
        if (regular)
            std::remove(argv[2]); // no half a sender for make to take as done
        return 1;
    }
    return 0;
}
