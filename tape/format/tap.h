// Oric tape files: the standard .TAP form and their layout as a tape signal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class tape_format { fast, slow };

// Where a file's parts stand in the .TAP: three sync bytes, 0x24, the header, the name
// and its 0x00, the data. Damage reports count file bytes so.
constexpr long tap_dollar_offset = 3; // the last sync byte just before it
constexpr long tap_header_offset = 4;
constexpr long tap_name_offset = 13;

struct tap_file {
    std::uint8_t header[9] = {};
    std::string name;
    std::vector<std::uint8_t> data;

    std::uint16_t start() const { return static_cast<std::uint16_t>(header[6] << 8 | header[7]); }
    std::uint16_t end() const { return static_cast<std::uint16_t>(header[4] << 8 | header[5]); }
    // end - start + 1 bytes, as the header announces; 0 when end is below start
    std::size_t announced_length() const { return end() >= start() ? end() - start() + 1u : 0u; }
};

// The .TAP offset of a file's data byte 0: after the name's 0x00.
inline long tap_data_offset(const tap_file& f) { return tap_name_offset + static_cast<long>(f.name.size()) + 1; }

// Bytes of a .TAP where no file begins (no sync bytes and 0x24 there), or a file cut
// within its header or its name: what an emulator's loader passes over.
struct tap_junk {
    std::size_t offset = 0;
    std::size_t length = 0;
    const char* what = ""; // "no sync bytes and 0x24", "header cut short", ...
};

// Splits a .TAP into its files. The last file's data may be shorter than announced,
// as on a tape that ended early. Without `junk`, false with a reason at the first byte
// that begins no file; with it, such bytes are passed over to where at least three sync
// bytes and 0x24 begin the next file (or to the end), each stretch listed, and the
// split never fails: the tape an emulator would load.
bool parse_tap(const std::vector<std::uint8_t>& bytes, std::vector<tap_file>& files, std::string& why,
               std::vector<tap_junk>* junk = nullptr);

// "21 bytes at offset 205 (no sync bytes and 0x24)": for a warning line.
std::string tap_junk_text(const tap_junk& junk);

// Reads and splits a .TAP file, a regular file of at most tap_size_limit bytes; false,
// with the system's or the format's reason (the format's only without `junk`).
constexpr std::size_t tap_size_limit = std::size_t{4} << 20; // more than a whole cassette holds
bool load_tap(const std::string& path, std::vector<tap_file>& files, std::string& why,
              std::vector<tap_junk>* junk = nullptr);

// The .TAP bytes of these files: 16 16 16 24, header, name, 00, data for each.
std::vector<std::uint8_t> tap_bytes(const std::vector<tap_file>& files);
// The same for one file, written to a stream; false when it failed (errno says why).
bool write_tap(const tap_file& file, std::FILE* out);

// The tape bits of one file: a leader of sync bytes, 0x24, header, name, its 0x00, a
// gap of 1 bits, the data; each byte a 0 start bit, 8 data bits least significant
// first, an odd-parity bit and three 1 stop bits.
struct tape_layout {
    int lead_in_bits = 200; // 1 bits before the first leader, as the tape starts to run
    int leader_bytes = 16;
    int gap_bits = 100;     // after the name, before the data
    int trailer_bits = 50;  // after the data
};
void lay_out_file(const tap_file& file, const tape_layout& layout, std::vector<std::uint8_t>& tape_bits);

// What each tape bit becomes as waves, one captured bit per wave (1 short, 0 long):
// fast: one wave per bit; slow: a 1 is eight short waves, a 0 four long ones.
void tape_to_waves(const std::vector<std::uint8_t>& tape_bits, tape_format format, std::vector<std::uint8_t>& waves);

// A whole tape as waves: the lead-in, then every file laid out, one after another.
std::vector<std::uint8_t> tape_waves(const std::vector<tap_file>& files, tape_format format,
                                     const tape_layout& layout);
