/*
 * Turns a decoded tape into one JSON document, with positions always given as image bits.
 * report_json walks the files and then the strays, lets the helpers above it build the parts, and
 * adds the totals from summarise so that they match the text report. The objects keep the order in
 * which keys are added, so moving a line here changes the output. Names are converted to UTF-8 on
 * the way in, since dump throws on invalid text.
 */
#include "tape/report_json.h"

#include <nlohmann/json.hpp>

#include "tape/report.h"

namespace {

using json = nlohmann::ordered_json;

// The high half of each byte comes first, so 0x0F gives "0F" and the text is always twice as long
// as the input.
std::string hex(const std::uint8_t* bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// A name's bytes as the characters of the same code (Latin-1): always valid text, and
// name_hex has the bytes themselves.
std::string name_text(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        // Without the cast, a signed char of 0x80 or more would be negative and pass the test
        // below as if it were ASCII.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            // The code's top two bits go in the lead byte and its low six in the next: 0xA3
            // becomes 0xC2 0xA3, and 0xFF becomes 0xC3 0xBF.
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

const char* format_name(tape_format f) { return f == tape_format::fast ? "fast" : "slow"; }

// Every damage goes into "spots", and those that stand for bytes that never came go into "missing"
// as well, so the second list is a part of the first seen another way.
json file_json(const found_file& f)
{
    const tap_file& t = f.file;
    json spots = json::array(), missing = json::array();
    for (const damage& d : f.damages) {
        spots.push_back({{"kind", damage_name(d.kind)},
                         {"corrected", damage_corrected(d.kind)},
                         {"file_byte", d.file_byte},
                         {"count", d.count},
                         {"image_bit", d.image_bit},
                         {"time", d.seconds}});
        // The two kinds keep their number in different fields: bytes_missing in count, data_short
        // in missing. Each entry is a [file byte, number] pair; other kinds add nothing.
        if (d.kind == damage_kind::bytes_missing)
            missing.push_back({d.file_byte, d.count});
        else if (d.kind == damage_kind::data_short)
            missing.push_back({d.file_byte, d.missing});
    }
    return {{"name", name_text(t.name)},
            {"name_hex", hex(reinterpret_cast<const std::uint8_t*>(t.name.data()), t.name.size())},
            {"format", format_name(f.format)},
            {"header_hex", hex(t.header, sizeof t.header)},
            {"start", t.start()},
            {"end", t.end()},
            {"length", t.data.size()},
            {"header_rebuilt", f.header_rebuilt},
            {"image_bit", f.sync_bit},
            {"time", f.sync_seconds},
            {"malformed_pulses", f.malformed_pulses},
            {"spots", spots},
            {"missing", missing}};
}

// The fragment case leaves the switch for the last return, so every path gives a word.
const char* outside_kind(stray::kind_t k)
{
    switch (k) {
    case stray::bytes:
        return "bytes";
    case stray::leader:
        return "leader";
    case stray::malformed:
        return "malformed pulses";
    case stray::fragment:
        break;
    }
    return "fragment";
}

} // namespace

// An empty tape still gives a full document, with empty arrays and zero file totals, because the
// lists are made as arrays from the start and not left null.
std::string report_json(const tape_report& report, int status)
{
    json files = json::array(), fragments = json::array(), outside = json::array();
    for (const found_file& f : report.files)
        files.push_back(file_json(f));
    for (const stray& s : report.strays) {
        // Fragments are taken out before the outside list is filled, so no stray appears in both.
        // Their empty spots and missing lists match the keys of a file.
        if (s.kind == stray::fragment) {
            fragments.push_back({{"format", format_name(s.format)},
                                 {"length", s.bytes_found},
                                 {"image_bit", s.image_bit},
                                 {"end_bit", s.end_bit},
                                 {"time", s.seconds},
                                 {"spots", json::array()},
                                 {"missing", json::array()}});
            continue;
        }
        outside.push_back({{"image_bit", s.image_bit},
                           {"end_bit", s.end_bit},
                           {"time", s.seconds},
                           {"bytes", s.bytes_found},
                           {"pulses", s.pulses},
                           {"kind", outside_kind(s.kind)},
                           {"format", format_name(s.format)}});
    }
    const report_summary sum = summarise(report);
    json doc = {{"files", files},
                {"fragments", fragments},
                {"outside", outside},
                {"summary",
                 {{"files", sum.files},
                  {"data_bytes", sum.data_bytes},
                  {"spots", sum.spots},
                  {"corrected", sum.corrected},
                  {"in_doubt", sum.in_doubt},
                  {"accounted", sum.accounted},
                  {"bytes", sum.bytes},
                  {"image_bits", report.image_bits},
                  {"tape_seconds", report.tape_seconds}}},
                {"status", status}};
    // Indented by one space a level, and ended with a newline so that it closes as a text line.
    return doc.dump(1) + "\n";
}
