// The damage report that morvane-image prints for a decoded tape.
#include "tape/report.h"

#include <cstdio>
#include <string>

namespace {

// A name from the tape, shown safely whatever bytes it holds.
std::string printable(const std::string& name)
{
    // Works byte by byte: printable ASCII is kept and everything else becomes \xNN, so 0x1B prints
    // as \x1B. The quote and the backslash are escaped too, because the name is printed between
    // quotes and a backslash must only ever begin an escape.
    std::string out;
    for (const char c : name) {
        // Without this cast a byte above 0x7F could be negative as a char, and %02X would then
        // print it sign-extended, as FFFFFFE9 for 0xE9.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            out += c;
        } else {
            // An escape takes four characters and the terminating zero, so eight bytes are enough.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            out += esc;
        }
    }
    return out;
}

std::string type_text(std::uint8_t type)
{
    char text[40];
    if (type == 0x00)
        return "BASIC (0x00)";
    if (type == 0x80)
        return "machine code (0x80)";
    std::snprintf(text, sizeof text, "other (0x%02X)", type);
    return text;
}

double seconds(std::uint64_t image_bit)
{
    return static_cast<double>(image_bit) / image_bits_per_second;
}

} // namespace

void print_report(const tape_report& report, std::FILE* out)
{
    // These totals cover the files alone; malformed pulses outside them get their own line and are
    // not in the summary's damaged spots.
    std::size_t damaged = 0;
    std::size_t bytes = 0;
    int number = 0;
    for (const found_file& f : report.files) {
        const tap_file& t = f.file;
        std::fprintf(out, "File %d: %s format, name \"%s\", at %.3f s\n", ++number,
                    f.format == tape_format::fast ? "fast" : "slow", printable(t.name).c_str(), seconds(f.first_bit));
        std::fprintf(out, "  type %s, autorun %s (0x%02X), start 0x%04X, end 0x%04X, %zu bytes\n",
                    type_text(t.header[2]).c_str(), t.header[3] ? "on" : "off", t.header[3], t.start(), t.end(),
                    t.announced_length());
        for (const damage& d : f.damages) {
            std::fprintf(out, "  %s at file byte %ld, image bit %llu, %.3f s", damage_name(d.kind), d.file_byte,
                        static_cast<unsigned long long>(d.image_bit), seconds(d.image_bit));
            // Only this kind has a count of missing bytes printed, set against the length that the
            // file announces.
            if (d.kind == damage_kind::data_short)
                std::fprintf(out, ": %zu of %zu data bytes missing", d.missing, t.announced_length());
            std::fprintf(out, "\n");
        }
        if (f.damages.empty())
            std::fprintf(out, "  no damage\n");
        damaged += f.damages.size();
        bytes += t.data.size();
    }
    if (report.files.empty())
        std::fprintf(out, "No file found on this tape.\n");
    if (report.damage_outside_files > 0)
        std::fprintf(out, "%llu malformed pulses outside any file (no file's data is affected)\n",
                    static_cast<unsigned long long>(report.damage_outside_files));
    std::fprintf(out, "Summary: %zu files, %zu data bytes, %zu damaged spots, tape %.3f s\n", report.files.size(), bytes,
                damaged, seconds(report.image_bits));
}

// A tape on which no file was found is not clean. Damage outside the files does not change the
// answer.
bool tape_clean(const tape_report& report)
{
    if (report.files.empty())
        return false;
    for (const found_file& f : report.files)
        if (!f.damages.empty())
            return false;
    return true;
}
