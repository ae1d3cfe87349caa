// The page is written as plain HTML with one style sheet; every name and byte from the
// tape goes through xml() on its way in, so nothing on a tape can become markup.
#include "page/page_html.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "page/file_bytes.h"
#include "screen/png.h"
#include "tape/report/map_svg.h"
#include "tape/report/report.h"

namespace {

const char style[] = R"(body{font-family:DejaVu Sans,Verdana,Arial,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em}
.summary{font-size:1.1em;padding:.5em .8em;background:#f2f2f2;border-left:6px solid #009977}
.summary.damaged{border-left-color:#cc3311}
table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.15em .5em;text-align:left;vertical-align:top}
th{background:#f2f2f2}.whole{color:#007755}.damaged-file{color:#cc3311}
.map svg{max-width:100%;height:auto}.screen img{image-rendering:pixelated;display:block}
.hex{font-family:DejaVu Sans Mono,monospace;font-size:.9em;white-space:pre;background:#fafafa;padding:.3em .5em;border:1px solid #ddd}
.d{background:#ffcc99;color:#000;outline:1px solid #ff8000}.m{background:#ddd;color:#666}.c{background:#bde8d8}
.legend span{font-family:DejaVu Sans Mono,monospace;padding:0 .4em;margin-right:.6em}
)";

std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[v >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

std::string name_of(const tap_file& t)
{
    return t.name.empty() ? "(no name)" : "\"" + xml(shown_file_name(t.name)) + "\"";
}

// The spot that marks each byte of the file's layout (the first one to), or -1.
std::vector<int> spot_of_bytes(const found_file& f, std::size_t size)
{
    std::vector<int> owner(size, -1);
    auto mark = [&](long from, long count, int spot) {
        for (long b = std::max(from, 0L); b < from + count && b < static_cast<long>(size); ++b)
            if (owner[static_cast<std::size_t>(b)] < 0)
                owner[static_cast<std::size_t>(b)] = spot;
    };
    const long data_end = tap_data_offset(f.file) + static_cast<long>(f.file.data.size());
    for (std::size_t k = 0; k < f.damages.size(); ++k) {
        const damage& d = f.damages[k];
        const int spot = static_cast<int>(k);
        switch (damage_class_of(d.kind).doubt) {
        case doubt_bytes::addresses:
            mark(tap_header_offset + 4, 4, spot);
            break;
        case doubt_bytes::name:
            mark(tap_name_offset, static_cast<long>(f.file.name.size()), spot);
            break;
        case doubt_bytes::counted:
            mark(d.file_byte, std::max<long>(1, static_cast<long>(d.count)), spot);
            break;
        case doubt_bytes::none:
            if (d.kind == damage_kind::data_short)
                mark(data_end, static_cast<long>(d.never_came), spot);
            else
                mark(d.file_byte, 1, spot);
            break;
        }
    }
    return owner;
}

const char* mark_class(byte_mark m)
{
    switch (m) {
    case byte_mark::in_doubt:
        return "d";
    case byte_mark::missing:
        return "m";
    case byte_mark::corrected:
        return "c";
    case byte_mark::sound:
        break;
    }
    return "";
}

const char* mark_words(byte_mark m)
{
    switch (m) {
    case byte_mark::in_doubt:
        return "in doubt";
    case byte_mark::missing:
        return "missing";
    case byte_mark::corrected:
        return "corrected";
    case byte_mark::sound:
        break;
    }
    return "sound";
}

// Three rows of 16 bytes around the spot, each byte in doubt, missing or corrected
// marked, with its file byte, what marked it and when.
std::string hex_view(const found_file& f, const damage& d, const std::vector<byte_mark>& marks,
                     const std::vector<int>& owners)
{
    const long size = static_cast<long>(marks.size());
    const long data_offset = tap_data_offset(f.file);
    long at = std::min(std::max(d.file_byte, 0L), std::max(size - 1, 0L));
    if (d.kind == damage_kind::data_short)
        at = data_offset + static_cast<long>(f.file.data.size());
    const long first = std::max(0L, (at / 16 - 1) * 16), last = std::min(size, first + 48);
    std::string out = "<div class=\"hex\">";
    for (long row = first; row < last; row += 16) {
        out += text("%6ld ", row);
        for (long b = row; b < row + 16 && b < last; ++b) {
            const std::size_t i = static_cast<std::size_t>(b);
            const long data_index = b - data_offset;
            const bool came = data_index < static_cast<long>(f.file.data.size());
            std::uint8_t value = 0;
            if (b < tap_header_offset)
                value = b == tap_dollar_offset ? 0x24 : 0x16;
            else if (b < tap_name_offset)
                value = f.file.header[b - tap_header_offset];
            else if (b < data_offset - 1)
                value = static_cast<std::uint8_t>(f.file.name[static_cast<std::size_t>(b - tap_name_offset)]);
            else if (b >= data_offset && came)
                value = f.file.data[static_cast<std::size_t>(data_index)];
            const std::string shown = came || b < data_offset ? text("%02X", value) : "--";
            const byte_mark m = marks[i];
            if (m == byte_mark::sound) {
                out += " " + shown;
                continue;
            }
            std::string title = text("file byte %ld, %s", b, mark_words(m));
            if (owners[i] >= 0) {
                const damage& o = f.damages[static_cast<std::size_t>(owners[i])];
                title += ", " + std::string(damage_name(o.kind)) + " at " + clock_time(o.seconds);
            }
            out += text(" <span class=\"%s\" title=\"", mark_class(m)) + xml(title) + "\">" + shown + "</span>";
        }
        out += "\n";
    }
    return out + "</div>\n";
}

std::string spot_bytes(const damage& d)
{
    if (d.count > 1)
        return text("%ld to %ld", d.file_byte, d.file_byte + static_cast<long>(d.count) - 1);
    return text("%ld", d.file_byte);
}

std::string picture_html(const found_file& f)
{
    const file_screen screen = screen_of(f);
    if (screen.mode == screen_mode::none)
        return "";
    if (!screen.why_not.empty())
        return text("<p class=\"screen\">A %s screen, not drawn: ", screen_mode_name(screen.mode)) +
               xml(screen.why_not) + ".</p>\n";
    std::string why;
    const std::string png = png_bytes(screen_picture(f, screen, 2, true), why);
    if (png.empty())
        return "<p class=\"screen\">Its picture could not be made: " + xml(why) + ".</p>\n";
    const int w = screen_width * 2, h = screen_height(screen.mode) * 2;
    return text("<figure class=\"screen\"><img alt=\"the %s screen of file %s\" width=\"%d\" height=\"%d\" src=\"data:image/png;base64,",
                screen_mode_name(screen.mode), name_of(f.file).c_str(), w, h) +
           base64(png) +
           text("\"><figcaption>Its %s screen, as the Oric draws it (each screen pixel 2 &#215; 2); bytes in doubt "
                "outlined in orange, bytes that never came hatched in grey.</figcaption></figure>\n",
                screen_mode_name(screen.mode));
}

bool file_whole(const found_file& f)
{
    return f.spots_in_doubt == 0;
}

std::string file_section(const found_file& f, int number, const std::string& id)
{
    const tap_file& t = f.file;
    std::string out = "<section class=\"file\" id=\"" + id + "\">\n<h2>File " + std::to_string(number) + ": " +
                      name_of(t) + "</h2>\n<table class=\"facts\">\n";
    auto row = [&](const char* what, const std::string& value) {
        out += std::string("<tr><th>") + what + "</th><td>" + value + "</td></tr>\n";
    };
    row("Format", f.format == tape_format::fast ? "fast" : "slow");
    row("Type", xml(type_text(t.header[2])));
    row("Addresses", text("%04X to %04X", t.start(), t.end()));
    row("Size", text("%zu bytes", t.announced_length()));
    row("Autorun", text("%s (0x%02X)", t.header[3] ? "on" : "off", t.header[3]));
    row("On the tape", "from " + clock_time(f.seconds) + text(", image bits %llu to %llu",
                                                              static_cast<unsigned long long>(f.first_bit),
                                                              static_cast<unsigned long long>(f.last_bit)));
    const std::vector<byte_mark> marks = byte_marks(f);
    std::size_t doubtful = 0, missing = 0;
    for (const byte_mark m : marks) {
        doubtful += m == byte_mark::in_doubt;
        missing += m == byte_mark::missing;
    }
    if (file_whole(f))
        row("Whole", f.damages.empty() ? "<span class=\"whole\">yes, no damage</span>"
                                       : "<span class=\"whole\">yes: every damaged spot was corrected</span>");
    else
        row("Whole", text("<span class=\"damaged-file\">no: %zu %s in doubt, %zu missing</span>", doubtful,
                          plural(doubtful, "byte", "bytes"), missing));
    out += "</table>\n" + picture_html(f);
    if (f.damages.empty())
        return out + "</section>\n";

    // Spots in doubt first, then those corrected, as the report lists them.
    std::vector<std::size_t> order;
    for (const bool fixed : {false, true})
        for (std::size_t k = 0; k < f.damages.size(); ++k)
            if (damage_corrected(f.damages[k].kind) == fixed)
                order.push_back(k);
    const std::vector<int> owners = spot_of_bytes(f, marks.size());
    out += text("<h3>%zu damaged %s</h3>\n", f.damages.size(), plural(f.damages.size(), "spot", "spots"));
    out += "<p class=\"legend\">Each row of hex starts at its file byte, as the .TAP lays the file out (the data "
           "from byte " + std::to_string(tap_data_offset(t)) + "): <span class=\"d\">in doubt</span><span "
           "class=\"m\">missing: a placeholder, or never came (--)</span><span class=\"c\">corrected</span>; hover "
           "a byte for its spot and time.</p>\n";
    std::size_t views = 0;
    for (const std::size_t k : order) {
        if (views == hex_views_per_file)
            break;
        const damage& d = f.damages[k];
        out += "<h4>" + xml(damage_name(d.kind)) + " at file byte " + spot_bytes(d) + ", " + clock_time(d.seconds) +
               "</h4>\n" + hex_view(f, d, marks, owners);
        ++views;
    }
    out += "<table class=\"spots\">\n<tr><th>Spot</th><th>File bytes</th><th>Time</th><th>Image bit</th></tr>\n";
    for (const std::size_t k : order) {
        const damage& d = f.damages[k];
        out += "<tr><td>" + xml(damage_name(d.kind)) + "</td><td>" + spot_bytes(d) + "</td><td>" + clock_time(d.seconds) +
               text("</td><td>%llu</td></tr>\n", static_cast<unsigned long long>(d.image_bit));
    }
    return out + "</table>\n</section>\n";
}

const char* stray_words(stray::kind_t kind)
{
    switch (kind) {
    case stray::fragment:
        return "Fragment of a file whose header was never seen";
    case stray::bytes:
        return "bytes outside any file";
    case stray::leader:
        return "Leader without a header";
    case stray::malformed:
        break;
    }
    return "malformed pulses";
}

std::string outside_section(const tape_report& report, const std::string& id)
{
    if (report.strays.empty())
        return "";
    std::string out = "<section class=\"outside\" id=\"" + id + "\">\n<h2>Outside the files</h2>\n"
                      "<table>\n<tr><th>What</th><th>Bytes or pulses</th><th>Time</th><th>Image bits</th></tr>\n";
    for (const stray& s : report.strays)
        out += std::string("<tr><td>") + stray_words(s.kind) + "</td><td>" +
               std::to_string(s.kind == stray::malformed ? s.pulses : s.bytes_found) + "</td><td>" +
               clock_time(s.seconds) +
               text("</td><td>%llu to %llu</td></tr>\n", static_cast<unsigned long long>(s.image_bit),
                    static_cast<unsigned long long>(s.end_bit));
    return out + "</table>\n<p>The decoder keeps where these lie and how long they are, not their bytes.</p>\n</section>\n";
}

// The map without its XML prolog, to stand inside the HTML.
std::string inline_map(const tape_report& report, const std::string& name)
{
    const std::string svg = map_svg(report, name);
    const std::size_t at = svg.find("<svg");
    return at == std::string::npos ? svg : svg.substr(at);
}

std::size_t bytes_in_doubt_on(const tape_report& report)
{
    std::size_t n = 0;
    for (const found_file& f : report.files)
        for (const byte_mark m : byte_marks(f))
            n += m == byte_mark::in_doubt || m == byte_mark::missing;
    return n;
}

std::string tape_section(const page_tape& tape, const std::string& id)
{
    const tape_report& report = tape.report;
    const report_summary s = summarise(report);
    const bool clean = tape_clean(report);
    const std::size_t doubt = bytes_in_doubt_on(report);
    std::string out = "<section class=\"tape\" id=\"" + id + "\">\n<h1>" + xml(shown_file_name(tape.name)) + "</h1>\n";
    out += std::string("<p class=\"summary") + (clean ? "" : " damaged") + "\" id=\"" + id + "-summary\">" +
           map_time(report.tape_seconds) + " of tape, " + std::to_string(s.files) + " " +
           plural(s.files, "file", "files") + ", " + std::to_string(s.data_bytes) + " data bytes: " +
           tape_status_words(report) + "; " + std::to_string(doubt) + " " + plural(doubt, "byte", "bytes") +
           " in doubt.</p>\n";
    out += "<div class=\"map\">\n" + inline_map(report, tape.name) + "</div>\n";
    int number = 0;
    for (const found_file& f : report.files) {
        ++number;
        out += file_section(f, number, id + "-file-" + std::to_string(number));
    }
    return out + outside_section(report, id + "-outside") + "</section>\n";
}

} // namespace

std::string tape_status_words(const tape_report& report)
{
    if (report.files.empty())
        return "no file found";
    std::size_t damaged = 0;
    for (const found_file& f : report.files)
        damaged += !file_whole(f);
    std::string words = damaged == 0 ? "every file whole"
                                     : std::to_string(damaged) + " " + plural(damaged, "file", "files") + " damaged";
    std::size_t lost = 0;
    for (const stray& s : report.strays)
        lost += s.kind == stray::fragment || s.kind == stray::leader;
    if (lost > 0)
        words += ", " + std::to_string(lost) + " " + plural(lost, "piece", "pieces") + " of a file outside them";
    return words;
}

std::string page_html(const page_tape& tape)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           xml("Tape page of " + shown_file_name(tape.name)) + "</title>\n<style>\n" + style +
           "</style>\n</head>\n<body>\n" + tape_section(tape, "tape-1") + "</body>\n</html>\n";
}
