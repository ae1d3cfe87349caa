// Build tool: a .TAP as the audio an Oric loads with CLOAD"" (fast format, 44.1 kHz),
// for putting the sender on a real Oric. usage: tap_to_wav IN.TAP OUT.WAV
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/pulses.h"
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
    tape_layout layout;
    layout.lead_in_bits = 2400;
    layout.leader_bytes = 256; // the ROM needs time to lock on; the deck's motor to settle
    const std::vector<std::uint8_t> waves = tape_waves(files, tape_format::fast, layout);
    // The waves as a pulse image, at 4800 levels a second (1 high, 0 low); the last byte
    // completed with 0 bits, low, as the line rests.
    std::vector<std::uint8_t> image;
    image.reserve(waves.size() * 3 / 8 + 1);
    pulse_packer packer;
    auto put = [&](std::uint8_t byte) { image.push_back(byte); };
    for (const std::uint8_t w : waves)
        packer.wave(w, put);
    packer.complete(0, put);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "tap_to_wav: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    struct stat st;
    const bool regular = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    const bool written = write_wav(image, 44100, out);
    const int error = errno;
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "tap_to_wav: cannot write %s: %s\n", argv[2], std::strerror(written ? errno : error));
        if (regular)
            std::remove(argv[2]); // no half a sender for make to take as done
        return 1;
    }
    return 0;
}
