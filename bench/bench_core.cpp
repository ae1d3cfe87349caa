// The receiver against the bare handshake, and the image writer against one fwrite.
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "control/control.h"
#include "image/image.h"
#include "link/link.h"

namespace {

constexpr std::uint64_t full_bits = 8ull * capture_capacity;

// The same port accesses as the receiver makes for each bit, with nothing recorded.
void bare_handshake(std::uint64_t bits)
{
    for (std::uint64_t i = 0; i < bits; ++i) {
        while ((read_status() & 0x80) == 0)
            if (key_waiting())
                return;
        const volatile std::uint8_t sample = read_status();
        (void)sample;
        write_data(0x00);
        write_data(0xFF);
        while (read_status() & 0x80)
            if (key_waiting())
                return;
    }
}

void receiver_row()
{
    double best_receiver = 1e9, best_bare = 1e9;
    std::uint64_t reads = 0;
    for (int round = 0; round < 5; ++round) {
        capture_length = 0;
        bit_count = 0;
        bench_status_reads = 0;
        auto t = std::chrono::steady_clock::now();
        line_idle();
        receive_bits();
        best_receiver = std::min(best_receiver, seconds_since(t));
        reads = bench_status_reads;
        if (capture_length != capture_capacity)
            std::printf("receive_bits stopped early at %u bytes\n", capture_length);
        t = std::chrono::steady_clock::now();
        bare_handshake(full_bits);
        best_bare = std::min(best_bare, seconds_since(t));
    }
    const double ns_bit = best_receiver * 1e9 / full_bits, ns_bare = best_bare * 1e9 / full_bits;
    std::printf("1. receive_bits, immediate sender, %llu bits: %.2f ns/bit, %.2f ns/status read (%.2f reads/bit)\n",
                static_cast<unsigned long long>(full_bits), ns_bit, best_receiver * 1e9 / static_cast<double>(reads),
                static_cast<double>(reads) / full_bits);
    std::printf("   bare handshake, same accesses, nothing recorded: %.2f ns/bit\n", ns_bare);
    std::printf("   receiver / bare handshake: %.3f (overhead %+.1f%%; goal at most +5%%)\n", ns_bit / ns_bare,
                (ns_bit / ns_bare - 1) * 100);
    std::printf("   against a 1 us port access (3 per bit): the receiver's own work is %.2f%% of a bit's port time\n",
                (ns_bit - ns_bare) / 3000 * 100);
}

void writer_row(const char* what, const std::string& path)
{
    // The image bytes themselves, for the yardstick.
    image_file = std::tmpfile();
    write_image();
    std::fflush(image_file);
    const long size = std::ftell(image_file);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::rewind(image_file);
    if (std::fread(bytes.data(), 1, bytes.size(), image_file) != bytes.size())
        std::printf("cannot read the image back\n");
    std::fclose(image_file);

    double best_writer = 1e9, best_fwrite = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto t = std::chrono::steady_clock::now();
        image_file = std::fopen(path.c_str(), "wb");
        write_image();
        std::fclose(image_file);
        best_writer = std::min(best_writer, seconds_since(t));
        t = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        best_fwrite = std::min(best_fwrite, seconds_since(t));
    }
    std::printf("4. write_image, full buffer of %s: %ld bytes, %.1f MB/s; one fwrite: %.1f MB/s; ratio %.2f (goal at most 2)\n",
                what, size, size / best_writer / 1e6, size / best_fwrite / 1e6, best_writer / best_fwrite);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ".";
    receiver_row();
    const std::string path = dir + "/bench-image.tap";
    std::memset(capture_buffer, 0xFF, capture_capacity);
    capture_length = capture_capacity;
    writer_row("1s", path);
    std::memset(capture_buffer, 0x00, capture_capacity);
    writer_row("0s", path);
    std::mt19937 rng(1);
    for (std::uint8_t& b : capture_buffer)
        b = static_cast<std::uint8_t>(rng());
    writer_row("random bits", path);
    unlink(path.c_str());
    return 0;
}
