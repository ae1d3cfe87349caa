// morvane-image: a pulse image into the files Oric emulators and real Orics load,
// with a report of every damaged spot on the tape.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tape/decode.h"
#include "tape/report.h"
#include "tape/wav.h"

namespace {

constexpr int exit_clean = 0;
constexpr int exit_damaged = 1;
constexpr int exit_usage = 2;

int usage()
{
    std::fputs("usage: morvane-image info IMAGE\n"
               "       morvane-image tap IMAGE OUT\n"
               "       morvane-image wav IMAGE OUT [--rate HZ]\n",
               stderr);
    return exit_usage;
}

int cannot(const char* what, const std::string& path)
{
    std::fprintf(stderr, "morvane-image: cannot %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return exit_usage;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool parse_rate(const char* text, std::uint32_t& rate)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 4800 || value > 384000)
        return false;
    rate = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::string image_path = argv[2];
    std::string out_path;
    std::uint32_t rate = 4800;
    if (command == "info") {
        if (argc != 3)
            return usage();
    } else if (command == "tap") {
        if (argc != 4)
            return usage();
        out_path = argv[3];
    } else if (command == "wav") {
        if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--rate") == 0))
            return usage();
        out_path = argv[3];
        if (argc == 6 && !parse_rate(argv[5], rate)) {
            std::fprintf(stderr, "morvane-image: the rate must be a whole number of Hz from 4800 to 384000\n");
            return exit_usage;
        }
    } else {
        return usage();
    }
    if (!out_path.empty() && (out_path == image_path || same_file(out_path, image_path))) {
        std::fprintf(stderr, "morvane-image: %s is the image itself; choose another output\n", out_path.c_str());
        return exit_usage;
    }

    std::FILE* image = std::fopen(image_path.c_str(), "rb");
    if (image == nullptr)
        return cannot("open", image_path);
    struct stat st;
    if (fstat(fileno(image), &st) != 0)
        return cannot("read", image_path);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return cannot("read", image_path);
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "morvane-image: cannot read %s: not a regular file\n", image_path.c_str());
        return exit_usage;
    }

    if (command == "wav") {
        const std::uint64_t bits = static_cast<std::uint64_t>(st.st_size) * 8;
        if (wav_samples(bits, rate) > 0xFFFFFFFFull - 46) {
            std::fprintf(stderr, "morvane-image: %s is too long for one WAV file at %u Hz\n", image_path.c_str(), rate);
            return exit_usage;
        }
        std::FILE* out = std::fopen(out_path.c_str(), "wb");
        if (out == nullptr)
            return cannot("create", out_path);
        errno = 0;
        const bool written = write_wav(image, bits, rate, out);
        if (!written && std::ferror(image))
            return cannot("read", image_path);
        if (!written || std::fclose(out) != 0)
            return cannot("write", out_path);
        std::printf("Wrote %s: %llu samples at %u Hz, %.3f s\n", out_path.c_str(),
                    static_cast<unsigned long long>(wav_samples(bits, rate)), rate, static_cast<double>(bits) / 4800.0);
        return exit_clean;
    }

    bool read_failed = false;
    const tape_report report = decode_tape_stream(image, read_failed);
    if (read_failed)
        return cannot("read", image_path);
    std::fclose(image);

    print_report(report, stdout);
    if (command == "tap") {
        std::vector<tap_file> files;
        for (const found_file& f : report.files)
            files.push_back(f.file);
        const std::vector<std::uint8_t> bytes = tap_bytes(files);
        std::FILE* out = std::fopen(out_path.c_str(), "wb");
        if (out == nullptr)
            return cannot("create", out_path);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        if (std::ferror(out) || std::fclose(out) != 0)
            return cannot("write", out_path);
        std::printf("Wrote %s: %zu files, %zu bytes\n", out_path.c_str(), files.size(), bytes.size());
    }
    return tape_clean(report) ? exit_clean : exit_damaged;
}
