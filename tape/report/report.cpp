// The damage report that morvane-image prints for a decoded tape.
#include "tape/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>
#include <string>

#include "tape/merge/merge.h"

// The two known codes return early; any other value keeps its number in the text, so 0x05 reads
// "other (0x05)".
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

namespace {

// A time as the tape's seconds, or a recording's mm:ss.sss, as an audio editor shows it.
std::string when(bool clock_times, double seconds)
{
    if (clock_times)
        return clock_time(seconds);
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Each spot is one line: the opening part is the same for every kind, and damage_class_of picks
// what follows it. A new spot_detail needs a case here, or its line ends after the time.
void print_spot(const tape_report& report, const damage& d, const found_file& f, std::FILE* out)
{
    std::fprintf(out, "  %s at file byte %ld, %s %llu, %s", damage_name(d.kind), d.file_byte, report.clock.unit,
                 static_cast<unsigned long long>(d.image_bit), when(report.clock.clock_times, d.seconds).c_str());
    switch (damage_class_of(d.kind).detail) {
    case spot_detail::shortfall:
        std::fprintf(out, ": %zu of %zu data bytes missing", d.never_came, f.file.announced_length());
        break;
    case spot_detail::placeholders:
        // The last byte is inclusive, hence the - 1: three placeholders from file byte 100 are
        // bytes 100 to 102.
        std::fprintf(out, ": %zu %s never came, file bytes %ld to %ld hold placeholders (0x00)", d.count,
                     plural(d.count, "byte", "bytes"), d.file_byte, d.file_byte + static_cast<long>(d.count) - 1);
        break;
    case spot_detail::place_in_doubt:
        std::fprintf(out, ": the bytes missing may belong anywhere to file byte %ld, and %zu bytes may be out of place",
                     d.file_byte + static_cast<long>(d.count) - 1, d.count);
        break;
    case spot_detail::in_a_row:
        // A single byte is already placed by the opening part, so only a longer run gets its
        // length and end.
        if (d.count > 1)
            std::fprintf(out, ": %zu bytes in a row, to file byte %ld", d.count,
                         d.file_byte + static_cast<long>(d.count) - 1);
        break;
    case spot_detail::length:
        // With a rebuilt header the announced length is read from the damage record, because the
        // start and end now in the file come from the bytes found and no longer say what the tape
        // announced.
        if (f.header_rebuilt)
            std::fprintf(out, ": %zu bytes announced, %zu found before the next leader or silence; start and end "
                              "rebuilt from them",
                         d.announced_length, f.file.data.size());
        else
            std::fprintf(out, ": %zu bytes announced, %zu found before the next leader or silence",
                         f.file.announced_length(), f.file.data.size());
        break;
    case spot_detail::none:
        break;
    }
    std::fprintf(out, "\n");
}

} // namespace

std::string printable(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        // The cast comes first because a plain char may be signed: byte 0xE9 would then be
        // negative and print as more than two hex digits.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            out += c;
        } else {
            // Four characters and the terminator fit with room to spare.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", u);
            out += esc;
        }
    }
    return out;
}

// merge callers and print_report can share these two lines; the number is the caller's own count,
// and clock_times only changes how the time is written. The name goes through printable, so quotes
// or control bytes on the tape can't break the line.
void print_file_heading(const found_file& f, int number, std::FILE* out, bool clock_times)
{
    const tap_file& t = f.file;
    std::fprintf(out, "File %d: %s format, name \"%s\", at %s\n", number,
                 f.format == tape_format::fast ? "fast" : "slow", printable(t.name).c_str(),
                 when(clock_times, f.seconds).c_str());
    std::fprintf(out, "  type %s, autorun %s (0x%02X), start 0x%04X, end 0x%04X, %zu bytes\n",
                 type_text(t.header[2]).c_str(), t.header[3] ? "on" : "off", t.header[3], t.start(), t.end(),
                 t.announced_length());
}

// Sweeps the sorted spans from left to right and adds only the part of each that lies beyond what
// was already counted, so a byte covered by two spots counts once. Spans are half-open, in file
// bytes from the start of the file, and are clipped to the bytes the file really holds.
std::size_t doubtful_bytes(const found_file& f)
{
    // The spans joined where they overlap: a few spans a file, where marking every byte
    // would cost as much as the file.
    const long size = tap_data_offset(f.file) + static_cast<long>(f.file.data.size());
    std::vector<std::pair<long, long>> spans = doubt_spans(f);
    // The sweep needs the spans in order of their start; out of order, a later span that begins
    // earlier would lose bytes in front of `reached`.
    std::sort(spans.begin(), spans.end());
    // Bytes that never came have no place in the file's data, so no span can cover them and they
    // are added up front.
    std::size_t n = f.data_missing;
    long reached = 0;
    for (const auto& [from, to] : spans) {
        // With size 25 and spans 10-20 and 15-30, the first adds 10 and moves `reached` to 20; the
        // second is cut to 20-25 and adds 5, giving 15. A span wholly inside an earlier one gives
        // b <= a and adds nothing.
        const long a = std::max({from, reached, 0L}), b = std::min(to, size);
        if (b > a)
            n += static_cast<std::size_t>(b - a);
        reached = std::max(reached, std::min(to, size));
    }
    return n;
}

// Adds up the figures that both the text and the JSON reports show, so the two agree. A spot is
// either in doubt or corrected, and `spots` is the sum of both.
report_summary summarise(const tape_report& report)
{
    report_summary s;
    s.files = report.files.size();
    for (const found_file& f : report.files) {
        s.spots += f.spots_in_doubt + f.spots_corrected;
        s.corrected += f.spots_corrected;
        s.in_doubt += f.spots_in_doubt;
        s.bytes_in_doubt += doubtful_bytes(f);
        // Placeholders sit in the data but were never read from the tape, so they are taken off
        // both byte counts. The counts are unsigned: a file's placeholders must not exceed its
        // data size.
        s.data_bytes += f.file.data.size() - f.placeholders;
        s.accounted += tap_data_offset(f.file) + f.file.data.size() - f.placeholders;
    }
    // Stray bytes were framed but belong to no file, so they raise the total without being
    // accounted for: 1000 bytes in files and 12 strays print as "1000 of 1012".
    s.bytes = s.accounted + report.stray_bytes;
    return s;
}

// Prints the files in tape order, then the strays, then the summary. The lists are capped, but the
// totals come from summarise and from the full lists, so a cap never changes a figure.
void print_report(const tape_report& report, std::FILE* out)
{
    int number = 0;
    for (const found_file& f : report.files) {
        print_file_heading(f, ++number, out, report.clock.clock_times);
        // Spots that leave bytes in doubt first, then those put right with certainty.
        std::size_t listed = 0;
        // Goes through the damages twice with one shared count, so when the cap bites, corrected
        // spots are the first to be left out.
        for (const bool fixed : {false, true})
            for (const damage& d : f.damages)
                if (damage_corrected(d.kind) == fixed && listed < damage_list_cap) {
                    print_spot(report, d, f, out);
                    ++listed;
                }
        if (f.damages.size() > listed) {
            const std::size_t more = f.damages.size() - listed;
            std::fprintf(out, "  and %zu more damaged %s not listed (--json lists every spot)\n", more,
                         plural(more, "spot", "spots"));
        }
        if (f.malformed_pulses > 0)
            std::fprintf(out, "  %llu malformed %s among its image bits\n",
                         static_cast<unsigned long long>(f.malformed_pulses),
                         plural(f.malformed_pulses, "pulse", "pulses"));
        // Decided by the spot counts alone, so a file can list malformed pulses above and still
        // have no damage.
        if (f.spots_in_doubt + f.spots_corrected == 0)
            std::fprintf(out, "  no damage\n");
        else if (f.spots_in_doubt == 0)
            std::fprintf(out, "  no byte in doubt: every damaged spot was corrected\n");
    }
    if (report.files.empty())
        std::fprintf(out, "No file found on this tape.\n");
    std::size_t strays_listed = 0;
    for (const stray& s : report.strays) {
        // The order of the tests matters: malformed strays are skipped before the increment and
        // don't use up the cap, while every other stray is counted even once the cap is passed.
        // With a cap of 2 and five such strays, two are printed, the count ends at 5, and the
        // closing line says 3 more.
        if (s.kind == stray::malformed || strays_listed++ >= stray_list_cap)
            continue;
        const char* format = s.format == tape_format::fast ? "fast" : "slow";
        switch (s.kind) {
        case stray::fragment:
            std::fprintf(out, "Fragment of a file whose header was never seen: %zu %s, %s format, %s %llu, at %s\n",
                         s.bytes_found, plural(s.bytes_found, "byte", "bytes"), format, report.clock.unit,
                         static_cast<unsigned long long>(s.image_bit), when(report.clock.clock_times, s.seconds).c_str());
            break;
        case stray::bytes:
            std::fprintf(out, "%zu %s outside any file, %s format, %s %llu, at %s\n", s.bytes_found,
                         plural(s.bytes_found, "byte", "bytes"), format, report.clock.unit,
                         static_cast<unsigned long long>(s.image_bit), when(report.clock.clock_times, s.seconds).c_str());
            break;
        case stray::leader:
            std::fprintf(out, "Leader without a header, %s format, %s %llu, at %s\n", format, report.clock.unit,
                         static_cast<unsigned long long>(s.image_bit), when(report.clock.clock_times, s.seconds).c_str());
            break;
        case stray::malformed:
            break; // counted on one line below
        }
    }
    if (strays_listed > stray_list_cap)
        std::fprintf(out, "and %zu more leaders or runs of bytes outside any file not listed (--json lists them all)\n",
                     strays_listed - stray_list_cap);
    if (report.damage_outside_files > 0)
        std::fprintf(out, "%llu malformed %s outside any file (no file's data is affected)\n",
                     static_cast<unsigned long long>(report.damage_outside_files),
                     plural(report.damage_outside_files, "pulse", "pulses"));
    const report_summary s = summarise(report);
    std::fprintf(out,
                 "Summary: %zu %s, %zu data bytes, %zu damaged %s, tape %s; %zu corrected, %zu %s in doubt in %zu %s; "
                 "%zu of %zu bytes accounted for\n",
                 s.files, plural(s.files, "file", "files"), s.data_bytes, s.spots, plural(s.spots, "spot", "spots"),
                 when(report.clock.clock_times, report.tape_seconds).c_str(), s.corrected, s.bytes_in_doubt,
                 plural(s.bytes_in_doubt, "byte", "bytes"), s.in_doubt, plural(s.in_doubt, "spot", "spots"),
                 s.accounted, s.bytes);
}

std::string clock_time(double seconds)
{
    // Negative times and NaN both become zero; llround has no defined result for NaN.
    if (!(seconds >= 0))
        seconds = 0;
    // Rounded once to whole milliseconds before being split, so that a carry reaches every field:
    // 59.9996 s is 60000 ms and prints as 01:00.000, where rounding the seconds alone would give
    // 00:60.000.
    const long long ms = std::llround(seconds * 1000);
    const long long h = ms / 3600000, m = ms / 60000 % 60, sec = ms / 1000 % 60, frac = ms % 1000;
    char text[48];
    // Hours appear only when there are some: 3661.5 s prints as 1:01:01.500.
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, sec, frac);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", m, sec, frac);
    return text;
}

// A tape with no file at all is not clean, even if nothing is damaged. Corrected spots don't count
// against it, nor do malformed pulses outside the files; a leader without a header or a headerless
// fragment does, since either may be a lost file.
bool tape_clean(const tape_report& report)
{
    if (report.files.empty())
        return false;
    // A few bytes that noise framed outside the files are listed, but are no damage.
    for (const stray& s : report.strays)
        if (s.kind == stray::leader || s.kind == stray::fragment)
            return false;
    for (const found_file& f : report.files)
        if (f.spots_in_doubt > 0)
            return false;
    return true;
}
