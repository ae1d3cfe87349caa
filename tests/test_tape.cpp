// morvane-image, run as users run it, on tapes made from real .TAP files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include "tape_helpers.h"

namespace {

struct tool_result {
    int status;
    std::string out;
};

tool_result morvane_image(const std::string& args)
{
    tool_result r{-1, {}};
    std::FILE* p = popen((std::string(MORVANE_IMAGE_PROGRAM) + " " + args + " 2>&1").c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

std::string scratch(const std::string& name)
{
    return "/tmp/morvane-tape-test-" + std::to_string(getpid()) + "-" + name;
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Image bit at which wave number `wave` begins: a 1 wave is 2 image bits, a 0 is 3.
std::uint64_t image_bit_of_wave(const std::vector<std::uint8_t>& waves, std::size_t wave)
{
    std::uint64_t bit = 0;
    for (std::size_t i = 0; i < wave; ++i)
        bit += waves[i] ? 2 : 3;
    return bit;
}

TEST(Tape, FixturesComeBackByteForByte)
{
    for (const char* name : fixture_names) {
        const std::vector<tap_file> files = fixture(name);
        std::vector<std::uint8_t> expected = read_file(std::string(FIXTURES_DIR) + "/" + name);
        const bool short_data = std::string(name) == "ch376-cd.tap";
        if (short_data)
            expected.erase(expected.begin()); // its leader held four sync bytes; a .TAP holds three
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            const char* format_name = format == tape_format::fast ? "fast" : "slow";
            SCOPED_TRACE(std::string(name) + ", " + format_name);
            const std::string image = scratch("image"), out = scratch("out.tap");
            write_capture_image(tape_waves(files, format, tape_layout{}), image);
            const tool_result r = morvane_image("tap " + image + " " + out);
            EXPECT_EQ(read_file(out), expected);
            EXPECT_EQ(count_of(r.out, std::string(format_name) + " format"), files.size()) << r.out;
            if (short_data) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(count_of(r.out, "data ended early at file byte 276"), 1u) << r.out;
                EXPECT_EQ(count_of(r.out, ": 1 of 255 data bytes missing"), 1u) << r.out;
                EXPECT_EQ(count_of(r.out, "1 damaged spots"), 1u) << r.out;
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(count_of(r.out, "no damage"), files.size()) << r.out;
            }
            EXPECT_EQ(morvane_image("info " + image).out + "Wrote " + out,
                      r.out.substr(0, r.out.rfind("Wrote ") + 6 + out.size()))
                << "info prints the same report";
            std::remove(image.c_str());
            std::remove(out.c_str());
        }
    }
}

TEST(Tape, DamageIsFoundWhereItIs)
{
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const tape_layout layout;
    std::vector<std::uint8_t> bits(200, 1);
    lay_out_file(files[0], layout, bits);
    // Data byte 100 begins after the leader, 0x24, header, "RL", 0x00 and the gap.
    const std::size_t byte_bits = 13;
    const std::size_t data_start = 200 + (layout.leader_bytes + 1 + 9 + 2 + 1) * byte_bits + layout.gap_bits;
    const std::size_t start_bit = data_start + 100 * byte_bits;
    const long file_byte = 3 + 1 + 9 + 2 + 1 + 100;
    {
        SCOPED_TRACE("a flipped data bit");
        std::vector<std::uint8_t> damaged = bits;
        damaged[start_bit + 4] ^= 1;
        std::vector<std::uint8_t> waves;
        tape_to_waves(damaged, tape_format::fast, waves);
        const std::string image = scratch("flip");
        write_capture_image(waves, image);
        const tool_result r = morvane_image("info " + image);
        const std::uint64_t at = image_bit_of_wave(waves, start_bit);
        char expected[160];
        std::snprintf(expected, sizeof expected, "  parity failure at file byte %ld, image bit %llu, %.3f s\n",
                      file_byte, static_cast<unsigned long long>(at), static_cast<double>(at) / 4800);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.out, expected), 1u) << r.out;
        EXPECT_EQ(count_of(r.out, "1 damaged spots"), 1u) << r.out;
        std::remove(image.c_str());
    }
    {
        SCOPED_TRACE("a tape cut off in its data");
        std::vector<std::uint8_t> cut(bits.begin(), bits.begin() + static_cast<long>(start_bit));
        std::vector<std::uint8_t> waves;
        tape_to_waves(cut, tape_format::slow, waves);
        const std::string image = scratch("cut"), out = scratch("cut.tap");
        write_capture_image(waves, image);
        const tool_result r = morvane_image("tap " + image + " " + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.out, ": 341 of 441 data bytes missing"), 1u) << r.out;
        EXPECT_EQ(read_file(out).size(), 3 + 1 + 9 + 2 + 1 + 100u) << "what was there is still written";
        std::remove(image.c_str());
        std::remove(out.c_str());
    }
}

struct wav_header {
    std::uint32_t riff_size, fmt_size, rate, byte_rate, data_size;
    std::uint16_t format, channels, align, bits;
};

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

TEST(Tape, WavAtExactRates)
{
    const std::vector<std::uint8_t> image_bytes = {0x92, 0x52, 0xA7, 0xAA, 0xAA, 0x7F, 0x01};
    const std::string image = scratch("wav-image");
    {
        std::FILE* f = std::fopen(image.c_str(), "wb");
        std::fwrite(image_bytes.data(), 1, image_bytes.size(), f);
        std::fclose(f);
    }
    const std::uint64_t bits = image_bytes.size() * 8;
    for (const std::uint32_t rate : {4800u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::string wav = scratch("out.wav");
        const tool_result r = morvane_image("wav " + image + " " + wav + (rate == 4800 ? "" : " --rate 44100"));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::uint8_t> w = read_file(wav);
        const std::uint32_t samples = static_cast<std::uint32_t>((bits * rate + 4799) / 4800);
        ASSERT_GE(w.size(), 44u);
        EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(w, 16, 4), 16u);
        EXPECT_EQ(le(w, 20, 2), 1u) << "PCM";
        EXPECT_EQ(le(w, 22, 2), 1u) << "mono";
        EXPECT_EQ(le(w, 24, 4), rate);
        EXPECT_EQ(le(w, 28, 4), rate);
        EXPECT_EQ(le(w, 32, 2), 1u);
        EXPECT_EQ(le(w, 34, 2), 8u);
        EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
        EXPECT_EQ(le(w, 40, 4), samples);
        EXPECT_EQ(le(w, 4, 4), w.size() - 8);
        EXPECT_EQ(w.size(), 44 + samples + samples % 2);
        for (std::uint32_t n = 0; n < samples && 44 + n < w.size(); ++n) {
            const std::uint64_t bit = std::uint64_t{n} * 4800 / rate;
            const int level = (image_bytes[bit / 8] >> (7 - bit % 8)) & 1;
            ASSERT_EQ(w[44 + n], level ? 0xE0 : 0x20) << "sample " << n;
        }
        // A standard reader accepts it.
        const std::string check = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                                  "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" " + wav;
        std::FILE* p = popen(check.c_str(), "r");
        char line[128] = {};
        EXPECT_NE(std::fgets(line, sizeof line, p), nullptr);
        pclose(p);
        EXPECT_EQ(std::string(line), "1 1 " + std::to_string(rate) + " " + std::to_string(samples) + "\n");
        std::remove(wav.c_str());
    }
    std::remove(image.c_str());
}

TEST(Tape, StrangeInputsGetAClearAnswer)
{
    const std::string empty = scratch("empty"), noise = scratch("noise"), cut = scratch("cut-byte"),
                      out = scratch("strange.tap");
    std::fclose(std::fopen(empty.c_str(), "wb"));
    {
        std::mt19937 rng(5);
        std::FILE* f = std::fopen(noise.c_str(), "wb");
        for (int i = 0; i < 3000000; ++i)
            std::fputc(static_cast<int>(rng() & 0xFF), f);
        std::fclose(f);
    }
    {
        write_capture_image(tape_waves(fixture("rl-bas.tap"), tape_format::fast, tape_layout{}), cut);
        std::vector<std::uint8_t> b = read_file(cut);
        b.back() &= 0xF0; // the last byte cut half way
        std::FILE* f = std::fopen(cut.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size() - 1, f);
        std::fputc(b.back(), f);
        std::fclose(f);
    }
    struct strange_case {
        std::string args;
        int status;
        std::string says;
    };
    const strange_case cases[] = {
        {"info " + empty, 1, "No file found on this tape.\nSummary: 0 files, 0 data bytes, 0 damaged spots, tape 0.000 s\n"},
        {"info " + noise, 1, "No file found on this tape."},
        {"tap " + cut + " " + out, 0, "malformed pulses outside any file (no file's data is affected)\nSummary: 1 files, 189 data bytes, 0 damaged spots"},
        {"info /nonexistent/image.tap", 2, "cannot open /nonexistent/image.tap: No such file or directory"},
        {"info /tmp", 2, "cannot read /tmp: Is a directory"},
        {"tap " + empty + " " + empty, 2, "is the image itself"},
        {"tap " + empty + " /nonexistent/out.tap", 2, "cannot create /nonexistent/out.tap: No such file or directory"},
        {"wav " + empty + " " + out + " --rate 1000", 2, "the rate must be"},
        {"wav " + empty + " " + out + " --rate 44k", 2, "the rate must be"},
        {"", 2, "usage: morvane-image info IMAGE"},
        {"frobnicate " + empty, 2, "usage:"},
        {"tap " + empty, 2, "usage:"},
    };
    for (const strange_case& c : cases) {
        SCOPED_TRACE(c.args);
        const tool_result r = morvane_image(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    for (const std::string& p : {empty, noise, cut, out})
        std::remove(p.c_str());
}

} // namespace
