// What a file is, from its first bytes: captures (clean, damaged on disk, cut, ending
// in their completing 1s) against the formats a user may hand over by mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tape_damage.h"
#include "tape_helpers.h"
#include "tools/file_kind.h"

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Builds a 44-byte header: 20 bytes up to the fmt chunk's size, 4 for format and channels, 12 for
// the rest of that chunk and 8 to open the data chunk. Samples appended by the caller therefore
// start at index 44.
std::vector<std::uint8_t> wav_header(int format, int channels, int bits)
{
    // The length is passed because the literal holds zero bytes, and a string made from the bare
    // literal would end at the first one.
    std::vector<std::uint8_t> h = bytes_of(std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20));
    for (const int v : {format, channels})
        h.insert(h.end(), {static_cast<std::uint8_t>(v), 0});
    // WAV fields are stored low byte first, so 0xC0, 0x12 is 0x12C0, a rate of 4800.
    h.insert(h.end(), {0xC0, 0x12, 0, 0, 0xC0, 0x12, 0, 0, 1, 0, static_cast<std::uint8_t>(bits), 0});
    const std::string data("data\x10\0\0\0", 8);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

TEST(FileKind, ToldByContent)
{
    const std::vector<std::uint8_t> capture = pulse_image(tape_waves(fixture("ludo-titl.tap"), tape_format::fast, tape_layout{}));
    // Strictly more, so that the sniffed part is a real cut and may be passed with whole set to
    // false.
    ASSERT_GT(capture.size(), kind_sniff_bytes);
    std::vector<std::uint8_t> damaged = capture;
    for (std::size_t i = 100; i < 110; ++i)
        damaged[i] = 0x00; // a few bytes lost on disk
    // A 1 is written as 10 and a 0 as 100, which makes 11 bits here: 10101001 is 0xA9, and the
    // remaining 010 filled up with five 1s is 01011111, 0x5F.
    const std::vector<std::uint8_t> short_one = pulse_image({1, 1, 0, 1, 1}); // 10 10 100 10 10, then 1s
    ASSERT_EQ(short_one, (std::vector<std::uint8_t>{0xA9, 0x5F}));
    std::vector<std::uint8_t> ours = wav_header(1, 1, 8);
    ours.insert(ours.end(), {0xE0, 0x20, 0x20, 0xE0, 0x80}); // the two levels, then the pad byte
    std::vector<std::uint8_t> ours_cut(ours.begin(), ours.end() - 1);
    std::vector<std::uint8_t> loud = ours;
    // Index 45 is the second sample, which was 0x20.
    loud[45] = 0x90; // a third level: a recording
    std::vector<std::uint8_t> sixteen = wav_header(1, 1, 16);
    // The samples are the same two levels as in ours, so only the header's bit depth can tell this
    // file apart.
    sixteen.insert(sixteen.end(), {0xE0, 0x20});
    std::vector<std::uint8_t> tap = read_file(std::string(FIXTURES_DIR) + "/rl-bas.tap");
    struct kind_case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // True when bytes run to the file's end, false when they are only its beginning. It
        // decides how the last byte is judged: the closing 0x80 of ours is a pad byte at the end
        // of the file, but a third level, and so a plain recording, when more follows.
        bool whole;
        file_kind kind;
    };
    const kind_case cases[] = {
        {"a capture's first bytes", std::vector<std::uint8_t>(capture.begin(), capture.begin() + kind_sniff_bytes), false,
         file_kind::capture},
        {"a short capture, its last byte completed with 1s", short_one, true, file_kind::capture},
        {"the same not at its end: 1,1 is no pulse", short_one, false, file_kind::other},
        {"a capture damaged on disk", std::vector<std::uint8_t>(damaged.begin(), damaged.begin() + kind_sniff_bytes),
         false, file_kind::capture},
        {"no byte", {}, true, file_kind::empty},
        {"an Oric .TAP", tap, true, file_kind::oric_tap},
        {"one sync byte, then 0x24", {0x16, 0x24, 0x00}, true, file_kind::oric_tap},
        {"sync bytes and no 0x24", {0x16, 0x16, 0x16, 0x00}, true, file_kind::other},
        {"the audio wav writes", ours, true, file_kind::image_wav},
        {"the same, cut before its pad byte", ours_cut, false, file_kind::image_wav},
        {"a pad byte not at the end", ours, false, file_kind::wav},
        {"8-bit mono with a third level", loud, true, file_kind::wav},
        {"16-bit", sixteen, true, file_kind::wav},
        {"RF64", bytes_of(std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16)), true, file_kind::wav},
        {"FLAC", bytes_of(std::string("fLaC\0\0\0\x22", 8)), true, file_kind::flac},
        {"AIFF", bytes_of(std::string("FORM\0\0\0\x20" "AIFFCOMM", 16)), true, file_kind::aiff},
        {"AIFF-C", bytes_of(std::string("FORM\0\0\0\x20" "AIFCFVER", 16)), true, file_kind::aiff},
        {"Ogg", bytes_of("OggS\x00\x02"), true, file_kind::ogg},
        {"MP3 with a tag", bytes_of("ID3\x04"), true, file_kind::mp3},
        {"MP3 frames", {0xFF, 0xFB, 0x90, 0x64}, true, file_kind::mp3},
        {"text", bytes_of("the tapes to capture next\n"), true, file_kind::other},
        {"zeros", std::vector<std::uint8_t>(4096, 0), false, file_kind::other},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as ints so that a failure prints numbers, with kind_text naming the kind that
        // was found. For the case without bytes data() may be null, so kind_of has to go by the
        // size before it reads.
        EXPECT_EQ(static_cast<int>(kind_of(c.bytes.data(), c.bytes.size(), c.whole)), static_cast<int>(c.kind))
            << kind_text(kind_of(c.bytes.data(), c.bytes.size(), c.whole));
    }
}

} // namespace
