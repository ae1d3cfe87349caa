// The page is written as plain HTML with one style sheet; every name and byte from the
// tape goes through xml() on its way in, so nothing on a tape can become markup.
#include "page/page_html.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "page/file_bytes.h"
#include "screen/png.h"
#include "tape/report/map_svg.h"
#include "tape/report/merge_report.h"
#include "tape/report/report.h"

namespace {

// The one-letter classes are the ones mark_class() gives to bytes in the hex views, and legend()
// uses them for its samples, so a letter changed here has to change in both. The .hex rule keeps
// white space as written: the padding and line ends from hex_view() and stray_hex() make the rows
// and columns.
const char style[] = R"(body{font-family:DejaVu Sans,Verdana,Arial,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em}
.summary{font-size:1.1em;padding:.5em .8em;background:#f2f2f2;border-left:6px solid #009977}
.summary.damaged{border-left-color:#cc3311}
table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:.15em .5em;text-align:left;vertical-align:top}
th{background:#f2f2f2}.whole{color:#007755}.damaged-file{color:#cc3311}
.map svg{max-width:100%;height:auto}.screen img{image-rendering:pixelated;display:block}
.hex{font-family:DejaVu Sans Mono,monospace;font-size:.9em;white-space:pre;background:#fafafa;padding:.3em .5em;border:1px solid #ddd}
.d{background:#ffcc99;color:#000;outline:1px solid #ff8000}.m{background:#ddd;color:#666}.c{background:#bde8d8}
.p{background:#cfe0ff}.legend span{font-family:DejaVu Sans Mono,monospace;padding:0 .4em;margin-right:.6em}
)";

// The attribute has the compiler check each call's arguments against its format: the format is
// argument 1, the values start at argument 2.
std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char* format, ...)
{
    // vsnprintf stops at 511 characters and its terminator, so longer output is cut without a
    // sign. Text of unbounded length, such as tape names, reasons and the base64 of a picture, is
    // therefore joined with + outside the call.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Works on three bytes at a time, turned into four digits of six bits each, for the data URI in
// picture_html(). Empty input gives an empty string.
std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // Bytes past the end count as zero, so that the last group still fills 24 bits. The cast
        // to unsigned char keeps bytes of 0x80 and above from being sign-extended over the others.
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // A group of n bytes has n + 1 digits that carry data, and the rest become '='. The single
        // byte 0x4D gives 0x4D0000, whose first digits are 19 and 16: "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[v >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

// The result is already escaped HTML, so callers must not pass it through xml() again.
std::string name_of(const tap_file& t)
{
    return t.name.empty() ? "(no name)" : "\"" + xml(shown_file_name(t.name)) + "\"";
}

// The last byte is included: from 40 with a count of 3 reads "40 to 42". A count of 0 or 1 gives
// the first byte alone.
std::string byte_range(long from, std::size_t count)
{
    if (count > 1)
        return text("%ld to %ld", from, from + static_cast<long>(count) - 1);
    return text("%ld", from);
}

// A file as its section shows it: each byte's mark, and what marked a byte (for its
// title in the hex views).
struct shown_file {
    // Not owned: the file must outlive this struct. For a merged file it points at the merged
    // result, not at one pass's copy.
    const found_file* f = nullptr;
    // Indexed by file byte in the .TAP layout, and as long as the layout announces, so it can run
    // past the data that came.
    std::vector<byte_mark> marks;
    // Returns plain text, or "" when nothing explains the byte; hex_view() escapes it. The
    // functions stored here capture locals of the section being built by reference, so they must
    // not be kept after it returns.
    std::function<std::string(long byte)> why;
};

// These letters must match the classes in the style sheet. A sound byte gets no class, and
// hex_view() writes it without a span.
const char* mark_class(byte_mark m)
{
    switch (m) {
    case byte_mark::in_doubt:
        return "d";
    case byte_mark::missing:
        return "m";
    case byte_mark::corrected:
        return "c";
    case byte_mark::mended:
        return "p";
    case byte_mark::sound:
        break;
    }
    return "";
}

// The switch names each mark and has no default, so a compiler that warns about unhandled
// enumerators will point here when a mark is added. The return after it still covers the sound
// case.
const char* mark_words(byte_mark m)
{
    switch (m) {
    case byte_mark::in_doubt:
        return "in doubt";
    case byte_mark::missing:
        return "missing";
    case byte_mark::corrected:
        return "corrected";
    case byte_mark::mended:
        return "mended";
    case byte_mark::sound:
        break;
    }
    return "sound";
}

// The value of a byte of the file's .TAP layout, or -1 where the data never came.
int layout_byte(const tap_file& t, long b)
{
    // The tests below go up through the layout in order, each relying on the ones before it: sync
    // bytes and 0x24, header, name, the 0x00 that ends the name, then data. The data offset
    // depends on the name's length, so it is asked of the file.
    const long data_offset = tap_data_offset(t);
    if (b < tap_header_offset)
        return b == tap_dollar_offset ? 0x24 : 0x16;
    if (b < tap_name_offset)
        return t.header[b - tap_header_offset];
    if (b < data_offset - 1)
        return static_cast<unsigned char>(t.name[static_cast<std::size_t>(b - tap_name_offset)]);
    if (b == data_offset - 1)
        return 0;
    // The marks cover the announced length while t.data holds only what came, so an index past its
    // end is expected here and gives -1, shown as "--".
    const std::size_t k = static_cast<std::size_t>(b - data_offset);
    return k < t.data.size() ? t.data[k] : -1;
}

// Three rows of 16 bytes around file byte `at`, each byte in doubt, missing, corrected
// or mended marked, with its file byte and what marked it.
std::string hex_view(const shown_file& s, long at)
{
    const long size = static_cast<long>(s.marks.size());
    // A place past the end, as where data stopped early, moves to the last byte. The inner max
    // keeps `at` at 0 when there are no marks, and then no row is drawn.
    at = std::min(std::max(at, 0L), std::max(size - 1, 0L));
    // Starts one row before the one holding `at`: for 100 that is 80, so rows 80, 96 and 112 are
    // shown. Near the start it stays at 0, so 5 shows rows 0 to 32. At the end of the file the
    // view is shorter.
    const long first = std::max(0L, (at / 16 - 1) * 16), last = std::min(size, first + 48);
    std::string out = "<div class=\"hex\">";
    const long data_offset = tap_data_offset(s.f->file);
    for (long row = first; row < last; row += 16) {
        // The row's address in the Oric's memory, for a row within the data.
        const std::string address =
            row >= data_offset ? text("%04lX", (s.f->file.start() + row - data_offset) & 0xFFFF) : "    ";
        // A row that starts before the data gets four spaces instead of an address, which keeps
        // the columns aligned. With data from byte 20 loaded at 0500, row 32 shows 050C; the mask
        // wraps addresses at 64K.
        out += text("%6ld %s ", row, address.c_str());
        for (long b = row; b < row + 16 && b < last; ++b) {
            const int value = layout_byte(s.f->file, b);
            const std::string shown = value < 0 ? "--" : text("%02X", value);
            const byte_mark m = s.marks[static_cast<std::size_t>(b)];
            // Sound bytes stay bare text, which keeps the page small and leaves `why` to be asked
            // only about marked bytes.
            if (m == byte_mark::sound) {
                out += " " + shown;
                continue;
            }
            std::string title = text("file byte %ld, %s", b, mark_words(m));
            const std::string why = s.why(b);
            if (!why.empty())
                title += ", " + why;
            // The title is escaped here as a whole, after the mark's words and the reason are
            // joined, so neither may be escaped earlier.
            out += text(" <span class=\"%s\" title=\"", mark_class(m)) + xml(title) + "\">" + shown + "</span>";
        }
        out += "\n";
    }
    return out + "</div>\n";
}

// A merged file's legend explains mended bytes in place of corrected ones; the other two samples
// are common to both kinds. The file is needed only for the byte where its data starts.
std::string legend(const tap_file& t, bool merged)
{
    return "<p class=\"legend\">Each row of hex starts at its file byte, as the .TAP lays the file out (the data from "
           "byte " + std::to_string(tap_data_offset(t)) + "), then its address: <span class=\"d\">in doubt</span><span class=\"m\">missing: "
           "a placeholder, or never came (--)</span>" +
           (merged ? "<span class=\"p\">mended from another pass</span>" : "<span class=\"c\">corrected</span>") +
           "; hover a byte for what marked it.</p>\n";
}

// Gives nothing for a file that is no screen, a sentence for a screen that can't be drawn or
// encoded, and otherwise a figure with the PNG embedded, so the page needs no file beside it.
std::string picture_html(const found_file& f, int number, const std::vector<byte_mark>& marks)
{
    const file_screen screen = screen_of(f);
    if (screen.mode == screen_mode::none)
        return "";
    if (!screen.why_not.empty())
        return text("<p class=\"screen\">A %s screen, not drawn: ", screen_mode_name(screen.mode)) +
               xml(screen.why_not) + ".</p>\n";
    std::string why;
    const std::string png = png_bytes(screen_picture(screen, 2, marks), why);
    if (png.empty())
        return "<p class=\"screen\">Its picture could not be made: " + xml(why) + ".</p>\n";
    // The factor 2 must agree with the scale given to screen_picture() and with the caption's
    // words, or the browser would resample the picture.
    const int w = screen_width * 2, h = screen_height(screen.mode) * 2;
    return text("<figure class=\"screen\"><img alt=\"the %s screen of file %d\" width=\"%d\" height=\"%d\" "
                "src=\"data:image/png;base64,",
                screen_mode_name(screen.mode), number, w, h) +
           base64(png) +
           text("\"><figcaption>Its %s screen, as the Oric draws it (each screen pixel 2 &#215; 2); bytes in doubt "
                "outlined in orange, bytes that never came hatched in grey.</figcaption></figure>\n",
                screen_mode_name(screen.mode));
}

// The heading and the facts of a file, then its picture; `whole` in words, and the rows
// a merge adds.
std::string file_top(const shown_file& s, int number, const std::string& id, const std::string& whole,
                     const std::string& more_rows)
{
    const found_file& f = *s.f;
    const tap_file& t = f.file;
    // `id`, `whole` and `more_rows` go in as they stand, so callers hand over finished HTML. The
    // section opened here is left open for the caller to close.
    std::string out = "<section class=\"file\" id=\"" + id + "\">\n<h2>File " + std::to_string(number) + ": " +
                      name_of(t) + "</h2>\n<table class=\"facts\">\n";
    // The value is not escaped here, because the Whole row passes markup; a row with text that
    // needs escaping has to escape it first, as Type does.
    auto row = [&](const char* what, const std::string& value) {
        out += std::string("<tr><th>") + what + "</th><td>" + value + "</td></tr>\n";
    };
    row("Format", f.format == tape_format::fast ? "fast" : "slow");
    row("Type", xml(type_text(t.header[2])));
    row("Addresses", text("%04X to %04X", t.start(), t.end()));
    row("Size", text("%zu bytes", t.announced_length()));
    // Any value but zero counts as on, and the raw byte is shown beside it because different
    // values occur under the same word.
    row("Autorun", text("%s (0x%02X)", t.header[3] ? "on" : "off", t.header[3]));
    row("On the tape", "from " + clock_time(f.seconds) +
                           text(", image bits %llu to %llu", static_cast<unsigned long long>(f.first_bit),
                                static_cast<unsigned long long>(f.last_bit)));
    // Only these two marks make a file not whole. Corrected and mended bytes leave it whole, and
    // the caller's words in `whole` then say why; with one byte in doubt and two missing the row
    // reads "no: 1 byte in doubt, 2 missing".
    std::size_t doubtful = 0, missing = 0;
    for (const byte_mark m : s.marks) {
        doubtful += m == byte_mark::in_doubt;
        missing += m == byte_mark::missing;
    }
    if (doubtful + missing == 0)
        row("Whole", "<span class=\"whole\">yes, " + whole + "</span>");
    else
        row("Whole", text("<span class=\"damaged-file\">no: %zu %s in doubt, %zu missing</span>", doubtful,
                          plural(doubtful, "byte", "bytes"), missing));
    return out + more_rows + "</table>\n" + picture_html(f, number, s.marks);
}

// The spot that marks each byte of the file's layout (the first one to), or -1.
std::vector<int> spot_of_bytes(const found_file& f, std::size_t size)
{
    // Has one entry per mark, so file_section() can index it with any byte that hex_view() shows.
    std::vector<int> owner(size, -1);
    // Clips the range to the layout at both ends and leaves bytes that already have an owner, so
    // where spots overlap the earlier one in f.damages gives the reason.
    auto mark = [&](long from, long count, int spot) {
        for (long b = std::max(from, 0L); b < from + count && b < static_cast<long>(size); ++b)
            if (owner[static_cast<std::size_t>(b)] < 0)
                owner[static_cast<std::size_t>(b)] = spot;
    };
    // Where the data that came stops, and so where the bytes a data_short spot never received
    // begin.
    const long data_end = tap_data_offset(f.file) + static_cast<long>(f.file.data.size());
    for (std::size_t k = 0; k < f.damages.size(); ++k) {
        const damage& d = f.damages[k];
        const int spot = static_cast<int>(k);
        // The damage's class decides which bytes it covers: four bytes of the header for the
        // addresses, the whole name, or a counted run from its own byte. A counted run of 0 still
        // marks one byte.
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

// Where a spot's hex view is centred: its byte, or for data that ended early, where
// the data stopped.
long spot_place(const found_file& f, const damage& d)
{
    return d.kind == damage_kind::data_short ? tap_data_offset(f.file) + static_cast<long>(f.file.data.size())
                                             : d.file_byte;
}

std::string file_section(const found_file& f, int number, const std::string& id)
{
    shown_file s;
    s.f = &f;
    // The marks come first: the owners take their size from them, and file_top() counts them for
    // the Whole row.
    s.marks = byte_marks(f);
    const std::vector<int> owners = spot_of_bytes(f, s.marks.size());
    // A marked byte that no spot covers gets an empty reason, and its title then ends after the
    // mark's words.
    s.why = [&](long b) {
        const int o = owners[static_cast<std::size_t>(b)];
        if (o < 0)
            return std::string();
        const damage& d = f.damages[static_cast<std::size_t>(o)];
        return std::string(damage_name(d.kind)) + " at " + clock_time(d.seconds);
    };
    std::string out = file_top(s, number, id, f.damages.empty() ? "no damage" : "every damaged spot was corrected", "");
    if (f.damages.empty())
        return out + "</section>\n";

    // Spots in doubt first, then those corrected, as the report lists them.
    std::vector<std::size_t> order;
    // Two passes over the list keep the spots of each group in the order of f.damages. `order`
    // holds indexes, and both the views and the table below follow it.
    for (const bool fixed : {false, true})
        for (std::size_t k = 0; k < f.damages.size(); ++k)
            if (damage_corrected(f.damages[k].kind) == fixed)
                order.push_back(k);
    out += text("<h3>%zu damaged %s</h3>\n", f.damages.size(), plural(f.damages.size(), "spot", "spots")) +
           legend(f.file, false);
    // Only the first hex_views_per_file spots get a view. As those in doubt lead the order,
    // corrected spots are the first to go without; the table lists them all.
    for (std::size_t v = 0; v < order.size() && v < hex_views_per_file; ++v) {
        const damage& d = f.damages[order[v]];
        out += "<h4>" + xml(damage_name(d.kind)) + " at file byte " + byte_range(d.file_byte, d.count) + ", " +
               clock_time(d.seconds) + "</h4>\n" + hex_view(s, spot_place(f, d));
    }
    out += "<table class=\"spots\">\n<tr><th>Spot</th><th>File bytes</th><th>Time</th><th>Image bit</th></tr>\n";
    for (const std::size_t k : order) {
        const damage& d = f.damages[k];
        out += "<tr><td>" + xml(damage_name(d.kind)) + "</td><td>" + byte_range(d.file_byte, d.count) + "</td><td>" +
               clock_time(d.seconds) + text("</td><td>%llu</td></tr>\n", static_cast<unsigned long long>(d.image_bit));
    }
    return out + "</table>\n</section>\n";
}

// Passes are numbered from 1 on the page and from 0 in the code. The name is escaped here, so the
// result is HTML ready for headings and cells.
std::string pass_name(const std::vector<page_tape>& passes, std::size_t p)
{
    return text("pass %zu (", p + 1) + xml(shown_file_name(passes[p].name)) + ")";
}

std::string merged_file_section(const merged_file& m, const std::vector<page_tape>& passes, int number,
                                const std::string& id)
{
    shown_file s;
    s.f = &m.file;
    s.marks = byte_marks(m);
    // Mends are searched before doubts, so a byte covered by both is explained by the pass it was
    // taken from. Each run covers `count` bytes from file_byte, its end excluded.
    s.why = [&](long b) {
        for (const merge_mend& d : m.mends)
            if (b >= d.file_byte && b < d.file_byte + static_cast<long>(d.count))
                return text("from pass %zu", d.pass + 1);
        for (const merge_doubt& d : m.doubts)
            if (b >= d.file_byte && b < d.file_byte + static_cast<long>(d.count))
                return doubt_reason_text(d);
        return std::string();
    };
    // A single pass is given with its name, several by number alone: passes 0 and 2 read "found in
    // passes 1, 3". The loop below tests the size again so that a single pass is not listed twice.
    std::string found = m.passes.size() == 1 ? "found in " + pass_name(passes, m.passes.front()) + " only"
                                             : "found in passes ";
    for (std::size_t k = 0; m.passes.size() > 1 && k < m.passes.size(); ++k)
        found += text("%s%zu", k == 0 ? "" : ", ", m.passes[k] + 1);
    found += "; laid out from " + pass_name(passes, m.base) + ", its times here";
    std::string out = file_top(s, number, id, m.mends.empty() ? "as its pass read it" : "mended from other passes",
                               "<tr><th>Passes</th><td>" + found + "</td></tr>\n");
    if (m.mends.empty() && m.doubts.empty())
        return out + "</section>\n";

    // The runs where passes disagreed or the base had no sound byte, in file order.
    struct run {
        long file_byte;
        std::size_t count;
        std::string what;
    };
    // Collects both kinds of run in one list, so that the views and the table below show them by
    // place and not by kind.
    std::vector<run> runs;
    for (const merge_doubt& d : m.doubts)
        runs.push_back({d.file_byte, d.count, doubt_reason_text(d)});
    for (const merge_mend& d : m.mends)
        runs.push_back({d.file_byte, d.count, "mended from " + pass_name(passes, d.pass)});
    // The sort is stable and doubts were added first, so at the same file byte a doubt comes
    // before a mend.
    std::stable_sort(runs.begin(), runs.end(), [](const run& a, const run& b) { return a.file_byte < b.file_byte; });
    out += text("<h3>%zu %s mended or in doubt</h3>\n", runs.size(), plural(runs.size(), "run", "runs")) +
           legend(m.file.file, true);
    for (std::size_t v = 0; v < runs.size() && v < hex_views_per_file; ++v)
        out += "<h4>File bytes " + byte_range(runs[v].file_byte, runs[v].count) + ": " + runs[v].what + "</h4>\n" +
               hex_view(s, runs[v].file_byte);
    out += "<table class=\"spots\">\n<tr><th>File bytes</th><th>What</th></tr>\n";
    for (const run& r : runs)
        out += "<tr><td>" + byte_range(r.file_byte, r.count) + "</td><td>" + r.what + "</td></tr>\n";
    return out + "</table>\n</section>\n";
}

// Used for table cells and view headings alike. The words are fixed text, so they go into the page
// without escaping.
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

// The first bytes of a run outside the files, 16 a row, each row from the run's byte it
// starts at.
std::string stray_hex(const stray& s)
{
    // The ten characters before each row's bytes, six digits and blanks, stand where hex_view()
    // puts file byte and address, so both kinds of view line up.
    std::string out = "<div class=\"hex\">";
    for (std::size_t row = 0; row < s.first_bytes.size(); row += 16) {
        out += text("%6zu     ", row);
        for (std::size_t b = row; b < row + 16 && b < s.first_bytes.size(); ++b)
            out += text(" %02X", s.first_bytes[b]);
        out += "\n";
    }
    // first_bytes may hold only the start of the run; this line keeps the reader from taking the
    // view for all of it.
    if (s.bytes_found > s.first_bytes.size())
        out += text("(the first %zu of its %zu bytes)\n", s.first_bytes.size(), s.bytes_found);
    return out + "</div>\n";
}

std::string outside_section(const tape_report& report, const std::string& id, const std::string& heading)
{
    // With nothing outside the files the page has no such section at all, not an empty table. The
    // heading is taken as finished HTML, since the merged page puts an escaped pass name in it.
    if (report.strays.empty())
        return "";
    std::string out = "<section class=\"outside\" id=\"" + id + "\">\n<h2>" + heading + "</h2>\n"
                      "<table>\n<tr><th>What</th><th>Bytes or pulses</th><th>Time</th><th>Image bits</th></tr>\n";
    // Views are gathered apart and added after the table is closed, as they can't stand between
    // its rows.
    std::string views;
    std::size_t shown = 0;
    for (const stray& s : report.strays) {
        out += std::string("<tr><td>") + stray_words(s.kind) + "</td><td>" +
               std::to_string(s.kind == stray::malformed ? s.pulses : s.bytes_found) + "</td><td>" +
               clock_time(s.seconds) +
               text("</td><td>%llu to %llu</td></tr>\n", static_cast<unsigned long long>(s.image_bit),
                    static_cast<unsigned long long>(s.end_bit));
        // The bytes of the first runs, as the hex views of a file's first spots.
        if (!s.first_bytes.empty() && shown++ < hex_views_per_file)
            views += "<h4>" + std::string(stray_words(s.kind)) + " at " + clock_time(s.seconds) + "</h4>\n" + stray_hex(s);
    }
    return out + "</table>\n" + views + "</section>\n";
}

// The map without its XML prolog, to stand inside the HTML.
std::string inline_map(const tape_report& report, const std::string& name, const std::string& source = "")
{
    // Everything before the <svg tag is dropped, as an XML prolog is not valid inside HTML. If no
    // such tag is found the text goes in whole.
    const std::string svg = map_svg(report, name, source);
    const std::size_t at = svg.find("<svg");
    return "<div class=\"map\">\n" + (at == std::string::npos ? svg : svg.substr(at)) + "</div>\n";
}

// The bytes of the files that are in doubt, and those missing (placeholders, or never
// came).
std::size_t bytes_marked(const tape_report& report, byte_mark mark)
{
    // Works the marks out again for every file on each call, so asking for two marks does that
    // twice.
    std::size_t n = 0;
    for (const found_file& f : report.files)
        for (const byte_mark m : byte_marks(f))
            n += m == mark;
    return n;
}

// `words` is taken as HTML. The element's id is the section's id with "-summary" added, which
// keeps it distinct when a page holds many tapes.
std::string summary(const std::string& id, bool clean, const std::string& words)
{
    return std::string("<p class=\"summary") + (clean ? "" : " damaged") + "\" id=\"" + id + "-summary\">" + words +
           "</p>\n";
}

std::string tape_summary_words(const tape_report& report)
{
    // File and data byte totals come from the report's summary, but doubtful and missing bytes are
    // counted from the marks, so they agree with what the file sections show. The missing part is
    // left out when it is zero.
    const report_summary s = summarise(report);
    const std::size_t doubt = bytes_marked(report, byte_mark::in_doubt);
    const std::size_t missing = bytes_marked(report, byte_mark::missing);
    return map_time(report.tape_seconds) + " of tape, " + std::to_string(s.files) + " " +
           plural(s.files, "file", "files") + ", " + std::to_string(s.data_bytes) + " data bytes: " +
           tape_status_words(report) + "; " + std::to_string(doubt) + " " + plural(doubt, "byte", "bytes") +
           " in doubt" + (missing > 0 ? ", " + std::to_string(missing) + " missing." : ".");
}

// Every id inside starts with the section's own, as in "tape-2-file-1", so sections can share a
// page without clashing.
std::string tape_section(const page_tape& tape, const std::string& id)
{
    const tape_report& report = tape.report;
    std::string out = "<section class=\"tape\" id=\"" + id + "\">\n<h1>" + xml(shown_file_name(tape.name)) + "</h1>\n" +
                      summary(id, tape_clean(report), tape_summary_words(report));
    if (!tape.source.empty())
        out += "<p class=\"source\">" + xml(tape.source) + "</p>\n";
    out += inline_map(report, tape.name, tape.source);
    int number = 0;
    for (const found_file& f : report.files) {
        ++number;
        out += file_section(f, number, id + "-file-" + std::to_string(number));
    }
    return out + outside_section(report, id + "-outside", "Outside the files") + "</section>\n";
}

// Escapes the title itself, so callers give it plain; the body must already be HTML.
std::string document(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + xml(title) +
           "</title>\n<style>\n" + style + "</style>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

std::string pieces_outside(std::size_t lost)
{
    return lost == 0 ? "" : ", " + std::to_string(lost) + " " + plural(lost, "piece", "pieces") + " of a file outside them";
}

// No files is tested first: zero damaged out of zero files would otherwise read "every file
// whole".
std::string damaged_words(std::size_t files, std::size_t damaged)
{
    if (files == 0)
        return "no file found";
    return damaged == 0 ? "every file whole" : std::to_string(damaged) + " " + plural(damaged, "file", "files") + " damaged";
}

} // namespace

std::string tape_status_words(const tape_report& report)
{
    std::size_t damaged = 0, lost = 0;
    // A file counts as damaged only with a spot still in doubt; one whose spots were all corrected
    // is whole.
    for (const found_file& f : report.files)
        damaged += f.spots_in_doubt > 0;
    // Only fragments and leaders hint at a lost file. Loose bytes and malformed pulses are listed
    // in the page but not counted here, so one fragment beside two whole files reads "every file
    // whole, 1 piece of a file outside them".
    for (const stray& s : report.strays)
        lost += s.kind == stray::fragment || s.kind == stray::leader;
    return damaged_words(report.files.size(), damaged) + pieces_outside(lost);
}

std::string merged_status_words(const merged_tape& tape)
{
    // Mended runs don't count as damage here: a merged file is damaged only while it has doubts
    // left.
    std::size_t damaged = 0;
    for (const merged_file& m : tape.files)
        damaged += !m.doubts.empty();
    return damaged_words(tape.files.size(), damaged) + pieces_outside(tape.unexplained);
}

std::string page_html(const page_tape& tape)
{
    return document("Tape page of " + shown_file_name(tape.name), tape_section(tape, "tape-1"));
}

std::string merged_page_html(const merged_tape& merged, const std::vector<page_tape>& passes)
{
    const merged_summary s = summarise(merged);
    // The passes are readings of one tape, so the longest gives its time; adding them up would
    // count the tape several times.
    double seconds = 0;
    for (const page_tape& p : passes)
        seconds = std::max(seconds, p.report.tape_seconds);
    std::string names;
    // Three passes read "a, b and c". The first is tested before the last, so a single pass gets
    // no joining word.
    for (std::size_t p = 0; p < passes.size(); ++p)
        names += (p == 0 ? "" : p + 1 == passes.size() ? " and " : ", ") + xml(shown_file_name(passes[p].name));
    const std::string id = "tape-1";
    std::string body = "<section class=\"tape\" id=\"" + id + "\">\n<h1>" + std::to_string(passes.size()) +
                       " passes of one tape merged: " + names + "</h1>\n";
    body += summary(id, merged_clean(merged),
                    map_time(seconds) + " of tape, " + std::to_string(merged.files.size()) + " " +
                        plural(merged.files.size(), "file", "files") + ", " + std::to_string(s.data_bytes) +
                        " data bytes from " + std::to_string(passes.size()) + " passes: " +
                        merged_status_words(merged) + "; " + std::to_string(s.in_doubt) + " " +
                        plural(s.in_doubt, "byte", "bytes") + " in doubt; " + std::to_string(s.mended) + " " +
                        plural(s.mended, "run", "runs") + " mended from another pass.");
    // Each pass keeps its own map, folded except for the first. Its summary words are plain text
    // and are escaped here.
    for (std::size_t p = 0; p < passes.size(); ++p)
        body += std::string("<details") + (p == 0 ? " open" : "") + "><summary>The map of " + pass_name(passes, p) +
                ": " + xml(tape_summary_words(passes[p].report)) + "</summary>\n" +
                inline_map(passes[p].report, passes[p].name) + "</details>\n";
    int number = 0;
    for (const merged_file& m : merged.files) {
        ++number;
        body += merged_file_section(m, passes, number, id + "-file-" + std::to_string(number));
    }
    // Strays are listed pass by pass, since their times and image bits belong to that pass's own
    // recording.
    for (std::size_t p = 0; p < passes.size(); ++p)
        body += outside_section(passes[p].report, id + text("-outside-%zu", p + 1),
                                "Outside the files, in " + pass_name(passes, p));
    // Closes the tape section opened at the top of the body, after the files and the strays have
    // gone inside it.
    return document("Tape page of " + std::to_string(passes.size()) + " passes merged", body + "</section>\n");
}

std::string tape_section_html(const page_tape& tape, std::size_t number)
{
    // The table of tapes_page_html() links to this id, so `number` must be the tape's place in
    // that table, counted from 1.
    return tape_section(tape, text("tape-%zu", number));
}

std::string tapes_page_html(const std::vector<page_tape>& tapes, const std::string& title,
                            const std::vector<std::string>& skipped, const std::vector<std::string>& sections)
{
    std::string body = "<h1>" + xml(shown_file_name(title)) + ": " + std::to_string(tapes.size()) + " " +
                       plural(tapes.size(), "tape", "tapes") + "</h1>\n<table class=\"tapes\">\n"
                       "<tr><th>Tape</th><th>Time</th><th>Files</th><th>Status</th></tr>\n";
    for (std::size_t k = 0; k < tapes.size(); ++k) {
        const tape_report& r = tapes[k].report;
        // The link's number is k + 1, the same as the id of that tape's section; with another
        // numbering the link would lead nowhere or to another tape.
        body += text("<tr><td><a href=\"#tape-%zu\">", k + 1) + xml(shown_file_name(tapes[k].name)) + "</a></td><td>" +
                map_time(r.tape_seconds) + "</td><td>" + std::to_string(r.files.size()) + "</td><td class=\"" +
                (tape_clean(r) ? "whole" : "damaged-file") + "\">" + xml(tape_status_words(r)) + "</td></tr>\n";
    }
    body += "</table>\n";
    if (!skipped.empty()) {
        body += "<p>Skipped:</p>\n<ul class=\"skipped\">\n";
        for (const std::string& s : skipped)
            body += "<li>" + xml(shown_file_name(s)) + "</li>\n";
        body += "</ul>\n";
    }
    // Sections are finished HTML and go in as given, in their order; nothing here checks them
    // against `tapes`.
    for (const std::string& section : sections)
        body += section;
    return document("Tape pages of " + shown_file_name(title), body);
}
