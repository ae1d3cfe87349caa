/*
 * Builds the JSON documents for one decoded tape and for several merged passes. Both turn each
 * file into an object through file_json and take their totals from summarise, so they agree with
 * the text report. Keys keep the order in which they are added, and those that hold a position are
 * named by the report's clock, so a reader must look them up by that clock's unit. Bytes from the
 * tape become valid UTF-8 before they enter a document, because dump throws on text that isn't.
 */
#include "tape/report/report_json.h"

#include <nlohmann/json.hpp>

#include "tape/report/report.h"

namespace {

using json = nlohmann::ordered_json;

// Two digits a byte, high half first: 0x3A becomes "3A". No bytes give an empty string.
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
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            // Codes from 0x80 up take two bytes in UTF-8, the top two bits in the first and the
            // low six in the second: 0xE9 becomes 0xC3 0xA9. The shift binds tighter than the |.
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

const char* format_name(tape_format f) { return f == tape_format::fast ? "fast" : "slow"; }

// Describes one file with all its damages, uncapped. The clock must be the one of the report that
// the file came from, since it names the keys of the positions.
json file_json(const found_file& f, const source_clock& clock)
{
    const tap_file& t = f.file;
    json spots = json::array(), missing = json::array();
    for (const damage& d : f.damages) {
        spots.push_back({{"kind", damage_name(d.kind)},
                         {"corrected", damage_corrected(d.kind)},
                         {"file_byte", d.file_byte},
                         {"count", d.count},
                         {clock.key, d.image_bit},
                         {"time", d.seconds}});
        // Each entry is a pair, the file byte and how many bytes never came there. It becomes an
        // array rather than an object because its first element is a number, not a string.
        if (damage_class_of(d.kind).missing != missing_bytes::none)
            missing.push_back({d.file_byte, bytes_never_came(d)});
    }
    // "length" is the size of the data held, placeholders included, which can differ from the
    // length that the header announced.
    return {{"name", name_text(t.name)},
            {"name_hex", hex(reinterpret_cast<const std::uint8_t*>(t.name.data()), t.name.size())},
            {"format", format_name(f.format)},
            {"header_hex", hex(t.header, sizeof t.header)},
            {"start", t.start()},
            {"end", t.end()},
            {"length", t.data.size()},
            {"header_rebuilt", f.header_rebuilt},
            {clock.key, f.sync_bit},
            {"time", f.sync_seconds},
            {"malformed_pulses", f.malformed_pulses},
            {"spots", spots},
            {"missing", missing}};
}

// Fragments get a list of their own in report_json, so their word here only completes the switch
// and gives the function a value on every path.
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

// Strays are split in two: headerless fragments go to "fragments", all others to "outside". The
// status is passed in and written as it stands, not worked out here.
std::string report_json(const tape_report& report, int status)
{
    json files = json::array(), fragments = json::array(), outside = json::array();
    for (const found_file& f : report.files)
        files.push_back(file_json(f, report.clock));
    for (const stray& s : report.strays) {
        if (s.kind == stray::fragment) {
            // A fragment has no recorded spots, but carries empty lists so that a program can read
            // it with the same keys as a file.
            fragments.push_back({{"format", format_name(s.format)},
                                 {"length", s.bytes_found},
                                 {report.clock.key, s.image_bit},
                                 {report.clock.end_key, s.end_bit},
                                 {"time", s.seconds},
                                 {"spots", json::array()},
                                 {"missing", json::array()}});
            continue;
        }
        outside.push_back({{report.clock.key, s.image_bit},
                           {report.clock.end_key, s.end_bit},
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
                  {report.clock.length_key, report.image_bits},
                  {"tape_seconds", report.tape_seconds}}},
                {"status", status}};
    return doc.dump(1) + "\n";
}

// `names` must have at least as many entries as `passes`, and each pass index in the tape must be
// valid for `passes`: none is checked. Indices count from 0 in memory and from 1 in the document,
// so pass 0 is written as 1.
std::string merged_json(const merged_tape& tape, const std::vector<tape_report>& passes,
                        const std::vector<std::string>& names, int status)
{
    json pass_list = json::array(), files = json::array();
    for (std::size_t p = 0; p < passes.size(); ++p) {
        // Each pass gets its own status from tape_clean, apart from the merged document's status,
        // so a clean merge can be made of passes that each have a 1.
        const report_summary s = summarise(passes[p]);
        pass_list.push_back({{"pass", p + 1},
                             {"file", name_text(names[p])},
                             {"files", s.files},
                             {"in_doubt", s.in_doubt},
                             {"status", tape_clean(passes[p]) ? 0 : 1}});
    }
    for (const merged_file& m : tape.files) {
        // The positions and time come from the base pass, so its clock names the keys. The base's
        // spots, missing bytes and malformed pulses are then dropped, as the mends and doubts
        // added below describe the merged bytes instead.
        json f = file_json(m.file, passes[m.base].clock);
        f.erase("spots");
        f.erase("missing");
        f.erase("malformed_pulses");
        json found = json::array(), mends = json::array(), doubts = json::array();
        for (const std::size_t p : m.passes)
            found.push_back(p + 1);
        for (const merge_mend& d : m.mends)
            mends.push_back({{"file_byte", d.file_byte}, {"count", d.count}, {"pass", d.pass + 1}});
        // Any reason other than a tie or a missing byte is written as "unsound".
        for (const merge_doubt& d : m.doubts)
            doubts.push_back({{"file_byte", d.file_byte},
                              {"count", d.count},
                              {"reason", d.reason == merge_doubt::tie       ? "tie"
                                         : d.reason == merge_doubt::missing ? "missing"
                                                                            : "unsound"}});
        f["passes"] = found;
        f["base_pass"] = m.base + 1;
        f["mended"] = mends;
        f["in_doubt"] = doubts;
        files.push_back(f);
    }
    // This is the overload for a merged tape; its in_doubt is written beside the mended count, not
    // beside spots.
    const merged_summary merged = summarise(tape);
    json doc = {{"passes", pass_list},
                {"files", files},
                {"unexplained", tape.unexplained},
                {"summary",
                 {{"files", tape.files.size()},
                  {"data_bytes", merged.data_bytes},
                  {"mended", merged.mended},
                  {"in_doubt", merged.in_doubt}}},
                {"status", status}};
    return doc.dump(1) + "\n";
}
