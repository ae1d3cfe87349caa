// The receiver against the bare handshake, and the image writer against one fwrite.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "control/control.h"
#include "image/image.h"
#include "link/link.h"

namespace {

// Eight bits for each byte of the capture buffer, so the bare handshake runs for as many bits as a
// receiver that fills it.
constexpr std::uint64_t full_bits = 8ull * capture_capacity;

// The same port accesses as the receiver makes for each bit, with nothing recorded.
void bare_handshake(std::uint64_t bits)
{
    for (std::uint64_t i = 0; i < bits; ++i) {
        // A bit begins when bit 7 of the status goes high and ends when it goes low again after
        // the acknowledge. The keyboard is asked only after a read that found the wrong level, so
        // an immediate sender costs no such check.
        while ((read_status() & 0x80) == 0)
            if (key_waiting())
                return;
        // A second read, as the sample; volatile makes the compiler keep the store of a value
        // nobody uses.
        const volatile std::uint8_t sample = read_status();
        (void)sample;
        write_data(0x00);
        write_data(0xFF);
        while (read_status() & 0x80)
            if (key_waiting())
                return;
    }
}

// Rounds of the receiver and the bare handshake, interleaved so that both meet the same
// machine; the ratio of each pair, and their spread, say how far the figure can be trusted.
void receiver_row()
{
    constexpr int rounds = 11;
    double receiver[rounds], bare[rounds], ratio[rounds];
    std::uint64_t reads = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each round must start from an empty capture, or the full-buffer check below would prove
        // nothing about this round.
        capture_length = 0;
        bit_count = 0;
        bench_status_reads = 0;
        auto t = std::chrono::steady_clock::now();
        line_idle();
        receive_bits();
        receiver[round] = seconds_since(t);
        // Taken before the bare handshake runs, as that reads the status too. The last round's
        // count is the one printed.
        reads = bench_status_reads;
        if (capture_length != capture_capacity) {
            std::printf("1. receive_bits: failed, it stopped early at %u bytes\n", capture_length);
            std::exit(1);
        }
        t = std::chrono::steady_clock::now();
        bare_handshake(full_bits);
        bare[round] = seconds_since(t);
        // Divided before the sorting, which breaks up the pairs. Pairs of 10/10, 30/15 and 12/20
        // have a median ratio of 1, while their separate medians, 12 and 15, would give 0.8.
        ratio[round] = receiver[round] / bare[round];
    }
    std::sort(receiver, receiver + rounds);
    std::sort(bare, bare + rounds);
    std::sort(ratio, ratio + rounds);
    // Eleven sorted rounds have their median at index 5.
    const double ns_bit = receiver[rounds / 2] * 1e9 / full_bits, ns_bare = bare[rounds / 2] * 1e9 / full_bits;
    const double reads_per_bit = static_cast<double>(reads) / full_bits;
    const double accesses_per_bit = reads_per_bit + 2; // and the two writes of the acknowledge
    std::printf("1. receive_bits, immediate sender, %llu bits, median of %d rounds: %.2f ns/bit "
                "(%.2f status reads and 2 writes per bit)\n",
                static_cast<unsigned long long>(full_bits), rounds, ns_bit, reads_per_bit);
    std::printf("   bare handshake, the same accesses, nothing recorded: %.2f ns/bit\n", ns_bare);
    std::printf("   receiver / bare handshake: median %.3f, rounds from %.3f to %.3f (goal at most 1.05; "
                "the accesses here are simulated, a few ns each)\n",
                ratio[rounds / 2], ratio[0], ratio[rounds - 1]);
    // The port's time is set at 1000 ns an access: 2 ns of own work over 5 accesses is 2 / 5000,
    // or 0.04%.
    std::printf("   the receiver's own work, %.2f ns/bit, against %.0f port accesses of 1 us a bit: %.3f%% "
                "(goal at most 5%%)\n",
                ns_bit - ns_bare, accesses_per_bit, (ns_bit - ns_bare) / (accesses_per_bit * 1000) * 100);
}

// Times write_image on the capture the caller has put in capture_buffer and capture_length. A
// first, untimed image goes to a temporary file, to get the bytes that the plain fwrite then
// writes for comparison.
void writer_row(const char* what, const std::string& path)
{
    // The image bytes themselves, for the yardstick.
    image_file = std::tmpfile();
    write_image();
    std::fflush(image_file);
    // The position after writing from the start of a fresh file is the size of the image.
    const long size = std::ftell(image_file);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::rewind(image_file);
    if (size <= 0 || std::fread(bytes.data(), 1, bytes.size(), image_file) != bytes.size()) {
        std::printf("4. write_image: failed, the image of %s cannot be read back\n", what);
        std::exit(1);
    }
    std::fclose(image_file);

    // The best of nine rounds counts, as other work on the machine can only add time. Both start
    // far above any real round.
    double best_writer = 1e9, best_fwrite = 1e9;
    for (int round = 0; round < 9; ++round) {
        auto t = std::chrono::steady_clock::now();
        image_file = std::fopen(path.c_str(), "wb");
        if (image_file == nullptr) {
            std::printf("4. write_image: failed, cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
        write_image();
        // Closing is inside the timed span because it flushes what stdio still buffers; a full
        // disk may show only here. The fwrite below is timed with its open and close too.
        if (std::fclose(image_file) != 0) {
            std::printf("4. write_image: failed, cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
        best_writer = std::min(best_writer, seconds_since(t));
        t = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        best_fwrite = std::min(best_fwrite, seconds_since(t));
    }
    std::printf("4. write_image, full buffer of %s: %ld bytes in %.2f ms; one fwrite of the same bytes: %.2f ms; "
                "ratio %.2f (goal at most 3)\n",
                what, size, best_writer * 1e3, best_fwrite * 1e3, best_writer / best_fwrite);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ".";
    receiver_row();
    const std::string path = dir + "/bench-image.tap";
    // The three fills are all ones, all zeros and mixed bits. The length is set once, and the
    // later fills change only the contents.
    std::memset(capture_buffer, 0xFF, capture_capacity);
    capture_length = capture_capacity;
    writer_row("1s", path);
    std::memset(capture_buffer, 0x00, capture_capacity);
    writer_row("0s", path);
    // A fixed seed gives the same bits, and so the same work, on every run.
    std::mt19937 rng(1);
    for (std::uint8_t& b : capture_buffer)
        b = static_cast<std::uint8_t>(rng());
    writer_row("random bits", path);
    unlink(path.c_str());
    return 0;
}
