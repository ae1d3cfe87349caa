/*
 * Turns .TAP bytes into files, and files back into .TAP bytes or into the waves of a tape.
 * load_tap takes the whole file into memory under a size limit and hands it to parse_tap, which
 * walks it one file at a time and, given a junk list, searches for the next leader after a
 * failure. For a tape, files become framed bits first; the format matters only to the last step,
 * from bits to waves.
 */
#include "tape/format/tap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The ones in data and parity together come to an odd count: 0x16 has three ones and gets 0, 0x24
// has two and gets 1.
static bool odd_parity_bit(std::uint8_t byte)
{
    int ones = 0;
    for (int b = 0; b < 8; ++b)
        ones += (byte >> b) & 1;
    return ones % 2 == 0; // set when the data alone has an even count
}

namespace {

// The file that begins at `at`: true with it and where it ends, else false with what
// is wrong and where.
bool file_at(const std::vector<std::uint8_t>& bytes, std::size_t at, tap_file& f, std::size_t& end,
             const char*& what, std::size_t& where)
{
    const std::size_t begin = at;
    while (at < bytes.size() && bytes[at] == 0x16)
        ++at;
    if (at == begin || at >= bytes.size() || bytes[at] != 0x24) {
        what = "no sync bytes and 0x24";
        where = begin;
        return false;
    }
    ++at;
    if (bytes.size() - at < 9) {
        what = "header cut short";
        where = at;
        return false;
    }
    std::memcpy(f.header, &bytes[at], 9);
    at += 9;
    // Stops after 16 bytes, so a longer name fails the check below for its 0x00.
    while (at < bytes.size() && bytes[at] != 0x00 && f.name.size() < 16)
        f.name += static_cast<char>(bytes[at++]);
    if (at >= bytes.size() || bytes[at] != 0x00) {
        what = "name without its 0x00";
        where = at;
        return false;
    }
    ++at;
    // Start 0x0501 and end 0x0510 announce 16 bytes; with 10 left, the data is those 10. An end
    // below start gives no data, and what follows the name is tried as the next file.
    const std::size_t length = std::min(f.announced_length(), bytes.size() - at);
    f.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
    end = at + length;
    return true;
}

// Where the next file after junk may begin: three sync bytes and 0x24, the least a
// .TAP writes, so that a stray 0x16 0x24 in the junk is not taken for one.
std::size_t next_file(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    static const std::uint8_t lead[] = {0x16, 0x16, 0x16, 0x24};
    const auto at = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), lead, lead + sizeof lead);
    if (at == bytes.end())
        return bytes.size();
    std::size_t start = static_cast<std::size_t>(at - bytes.begin());
    while (start > from && bytes[start - 1] == 0x16)
        --start; // the whole leader belongs to the file
    return start;
}

} // namespace

// Files are appended as they are found, so those before a failure stay in `files`.
bool parse_tap(const std::vector<std::uint8_t>& bytes, std::vector<tap_file>& files, std::string& why,
               std::vector<tap_junk>* junk)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Fresh each turn: file_at appends to the name and can fail with it half filled.
        tap_file f;
        std::size_t end = 0, where = 0;
        const char* what = "";
        if (file_at(bytes, at, f, end, what, where)) {
            files.push_back(std::move(f));
            at = end;
            continue;
        }
        if (junk == nullptr) {
            why = std::string(what) + " at offset " + std::to_string(where);
            return false;
        }
        // One byte further on, so that the loop advances even when the failed bytes began with a
        // whole leader.
        const std::size_t resume = next_file(bytes, at + 1);
        junk->push_back({at, resume - at, what});
        at = resume;
    }
    return true;
}

std::string tap_junk_text(const tap_junk& junk)
{
    return std::to_string(junk.length) + (junk.length == 1 ? " byte" : " bytes") + " at offset " +
           std::to_string(junk.offset) + " (" + junk.what + ")";
}

bool load_tap(const std::string& path, std::vector<tap_file>& files, std::string& why, std::vector<tap_junk>* junk)
{
    // Non-blocking, so that a FIFO is refused at once rather than waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::string reason;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > tap_size_limit) {
        reason = std::to_string(st.st_size) + " bytes, longer than any .TAP (at most " +
              std::to_string(tap_size_limit >> 20) + " MiB)";
    } else {
        // Up to one byte past the limit, in case the file grew since fstat.
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t got = 0;
        for (;;) {
            // The spare byte lets a file of unchanged size reach its end without a resize; one
            // that grew doubles the buffer until the byte past the limit is filled.
            if (got == bytes.size()) {
                if (got > tap_size_limit)
                    break;
                bytes.resize(std::min(2 * got, tap_size_limit + 1));
            }
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reason = std::string("cannot read: ") + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (reason.empty() && got > tap_size_limit)
            reason = "longer than any .TAP (at most " + std::to_string(tap_size_limit >> 20) + " MiB)";
        // Drops the unread tail, whose zero bytes would otherwise be parsed as part of the tape.
        bytes.resize(got);
    }
    close(fd);
    if (!reason.empty()) {
        why = reason;
        return false;
    }
    return parse_tap(bytes, files, why, junk);
}

// Data goes out as it is, whatever the header announces. Only the last file may fall short of
// that: parse_tap would fill an earlier one from the file after it.
std::vector<std::uint8_t> tap_bytes(const std::vector<tap_file>& files)
{
    std::vector<std::uint8_t> out;
    for (const tap_file& f : files) {
        out.insert(out.end(), {0x16, 0x16, 0x16, 0x24});
        out.insert(out.end(), f.header, f.header + 9);
        out.insert(out.end(), f.name.begin(), f.name.end());
        out.push_back(0x00);
        out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
}

// True means the stream took the bytes; some may still be in its buffer, so a full disk can show
// only at flush or close.
bool write_tap(const tap_file& file, std::FILE* out)
{
    auto put = [out](const void* bytes, std::size_t n) { return n == 0 || std::fwrite(bytes, 1, n, out) == n; };
    static const std::uint8_t lead[] = {0x16, 0x16, 0x16, 0x24};
    static const std::uint8_t end_of_name = 0x00;
    return put(lead, sizeof lead) && put(file.header, sizeof file.header) && put(file.name.data(), file.name.size()) &&
           put(&end_of_name, 1) && put(file.data.data(), file.data.size());
}

// Thirteen bits a byte: 0x16 becomes 0, then 0 1 1 0 1 0 0 0, parity 0, then 1 1 1.
static void lay_out_byte(std::uint8_t byte, std::vector<std::uint8_t>& bits)
{
    bits.push_back(0);
    for (int b = 0; b < 8; ++b)
        bits.push_back((byte >> b) & 1);
    bits.push_back(odd_parity_bit(byte));
    bits.insert(bits.end(), 3, 1);
}

// With the default layout, a name of 5 and 10 data bytes give 416 bits up to the name's 0x00, 100
// of gap, 130 of data and 50 of trailer, 696 in all.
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
    bits.insert(bits.end(), static_cast<std::size_t>(layout.gap_bits), 1);
    for (const std::uint8_t b : file.data)
        lay_out_byte(b, bits);
    bits.insert(bits.end(), static_cast<std::size_t>(layout.trailer_bits), 1);
}

// A framed 0x16 has six 1s and seven 0s: 13 waves when fast, 48 + 28 = 76 when slow. The bit is
// copied as the wave's value, so it must be 0 or 1.
void tape_to_waves(const std::vector<std::uint8_t>& tape_bits, tape_format format, std::vector<std::uint8_t>& waves)
{
    for (const std::uint8_t bit : tape_bits) {
        if (format == tape_format::fast)
            waves.push_back(bit);
        else
            waves.insert(waves.end(), bit ? 8 : 4, bit);
    }
}

std::vector<std::uint8_t> tape_waves(const std::vector<tap_file>& files, tape_format format,
                                     const tape_layout& layout)
{
    // The lead-in comes once; between two files stand only the trailer of one and the leader of
    // the next.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(layout.lead_in_bits), 1);
    for (const tap_file& f : files)
        lay_out_file(f, layout, bits);
    std::vector<std::uint8_t> waves;
    tape_to_waves(bits, format, waves);
    return waves;
}
