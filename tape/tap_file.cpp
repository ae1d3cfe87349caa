/*
 * Turns .TAP bytes into tap_file records and back, and lays such records out as the bits and waves
 * of a tape. load_tap reads a whole file into memory and leaves the format to parse_tap; tap_bytes
 * writes the same layout again. For a tape, tape_waves builds one run of tape bits, file by file
 * through lay_out_file and lay_out_byte, and only then does tape_to_waves expand it for the fast
 * or slow format. No state is kept between calls.
 */
#include "tape/tap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The parity bit makes the 1s of data and parity together odd: 0x16 has three 1s and gets 0, 0x24
// has two and gets 1.
static bool odd_parity_bit(std::uint8_t byte)
{
    int ones = 0;
    for (int b = 0; b < 8; ++b)
        ones += (byte >> b) & 1;
    return ones % 2 == 0; // set when the data alone has an even count
}

// Files are appended as they are completed, so after a failure `files` still holds those parsed
// before the bad offset. Empty input succeeds and adds none.
bool parse_tap(const std::vector<std::uint8_t>& bytes, std::vector<tap_file>& files, std::string& why)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t begin = at;
        while (at < bytes.size() && bytes[at] == 0x16)
            ++at;
        // One sync byte is enough, however many there are; the bounds test must come before the
        // read of bytes[at].
        if (at == begin || at >= bytes.size() || bytes[at] != 0x24) {
            why = "no sync bytes and 0x24 at offset " + std::to_string(begin);
            return false;
        }
        ++at;
        if (bytes.size() - at < 9) {
            why = "header cut short at offset " + std::to_string(at);
            return false;
        }
        tap_file f;
        std::memcpy(f.header, &bytes[at], 9);
        at += 9;
        // Stops at 16 characters, so a longer name fails the 0x00 test below.
        while (at < bytes.size() && bytes[at] != 0x00 && f.name.size() < 16)
            f.name += static_cast<char>(bytes[at++]);
        if (at >= bytes.size() || bytes[at] != 0x00) {
            why = "name without its 0x00 at offset " + std::to_string(at);
            return false;
        }
        ++at;
        // Data shorter than the header announces is accepted as it is, without an error.
        const std::size_t length = std::min(f.announced_length(), bytes.size() - at);
        f.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
        files.push_back(std::move(f));
    }
    return true;
}

bool load_tap(const std::string& path, std::vector<tap_file>& files, std::string& why)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    for (int c; (c = std::fgetc(in)) != EOF;)
        bytes.push_back(static_cast<std::uint8_t>(c));
    // The error flag has to be read before fclose, which ends the stream's life.
    const bool read_failed = std::ferror(in) != 0;
    std::fclose(in);
    if (read_failed) {
        why = "read error";
        return false;
    }
    return parse_tap(bytes, files, why);
}

std::vector<std::uint8_t> tap_bytes(const std::vector<tap_file>& files)
{
    std::vector<std::uint8_t> out;
    for (const tap_file& f : files) {
        // Three sync bytes are written whatever number was read.
        out.insert(out.end(), {0x16, 0x16, 0x16, 0x24});
        out.insert(out.end(), f.header, f.header + 9);
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.push_back(0x00);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

// Thirteen bits, lowest data bit first: 0x16 becomes 0, 01101000, 0, 111.
static void lay_out_byte(std::uint8_t byte, std::vector<std::uint8_t>& bits)
{
    bits.push_back(0);
    for (int b = 0; b < 8; ++b)
        bits.push_back((byte >> b) & 1);
    bits.push_back(odd_parity_bit(byte));
    bits.insert(bits.end(), 3, 1);
}

void lay_out_file(const tap_file& file, const tape_layout& layout, std::vector<std::uint8_t>& bits)
{
    for (int i = 0; i < layout.leader_bytes; ++i)
        lay_out_byte(0x16, bits);
    lay_out_byte(0x24, bits);
    for (const std::uint8_t b : file.header)
        lay_out_byte(b, bits);
    for (const char c : file.name)
        lay_out_byte(static_cast<std::uint8_t>(c), bits);
    lay_out_byte(0x00, bits);
    // These 1s hold no start bit, so the data's first 0 ends the gap.
    bits.insert(bits.end(), static_cast<std::size_t>(layout.gap_bits), 1);
    for (const std::uint8_t b : file.data)
        lay_out_byte(b, bits);
    bits.insert(bits.end(), static_cast<std::size_t>(layout.trailer_bits), 1);
}

void tape_to_waves(const std::vector<std::uint8_t>& tape_bits, tape_format format, std::vector<std::uint8_t>& waves)
{
    for (const std::uint8_t bit : tape_bits) {
        // Slow spends eight short waves on a 1 and four long ones on a 0, so a framed 0x16 (six
        // 1s, seven 0s) takes 76 waves against 13 in fast.
        if (format == tape_format::fast)
            waves.push_back(bit);
        else
            waves.insert(waves.end(), bit ? 8 : 4, bit);
    }
}

std::vector<std::uint8_t> tape_waves(const std::vector<tap_file>& files, tape_format format,
                                     const tape_layout& layout)
{
    // The lead-in comes once, before the first file; each file brings its own leader, gap and
    // trailer.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(layout.lead_in_bits), 1);
    for (const tap_file& f : files)
        lay_out_file(f, layout, bits);
    std::vector<std::uint8_t> waves;
    tape_to_waves(bits, format, waves);
    return waves;
}
