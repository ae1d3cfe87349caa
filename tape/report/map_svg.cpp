// The tape map: one lane for the whole tape, one for each file in tape order, one for
// what lies outside the files, all on one time axis. Spots that would overlap at the
// picture's scale gather into one mark with their count, so that a worn tape of an
// hour with thousands of spots stays as readable as a clean one.
#include "tape/report/map_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tape/report/report.h"

namespace {

constexpr double picture_width = 1400;
constexpr double plot_left = 350, plot_right = 1376; // the time axis, 0 to the tape's end
constexpr double axis_y = 84;                         // the axis line's row
// Lane i has its top at first_lane + i * lane_height, so lane 2 starts at 192. The offsets below
// are counted from that top.
constexpr double first_lane = 96, lane_height = 48;
// Inside a lane: the band, the marks of spots in doubt above its middle and those
// corrected below it, each with its count outside.
constexpr double band_top = 14, band_height = 16;
// With the band from 14 to 30 its middle is 22: marks in doubt run from 9 to 22 and corrected ones
// from 22 to 35, so the two never cover each other.
constexpr double doubt_top = 9, corrected_bottom = 35;
constexpr double gather_px = 8; // spots closer than this on the picture make one mark
constexpr double widest_mark = 24; // a longer run of spots makes several, so that density shows
constexpr double count_font = 9;

const char* const ink = "#222222";       // the axis
const char* const grid = "#e6e6e6";
const char* const fast_fill = "#4477aa";
const char* const slow_fill = "#88ccee";
const char* const doubt_fill = "#cc3311";
const char* const corrected_fill = "#009977";
const char* const missing_fill = "#000000";
const char* const fragment_fill = "#ee7733";
const char* const stray_fill = "#aaaaaa";
const char* const leader_fill = "#aa3377";

} // namespace

std::string shown_file_name(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of the sequence. ASCII, stray continuation bytes, 0xC0,
        // 0xC1 and anything above 0xF4 give 0 and go to printable below. For example, 0xC3 0xA9
        // has length 2 and is kept whole.
        std::size_t len = u >= 0xC2 && u <= 0xDF ? 2 : u >= 0xE0 && u <= 0xEF ? 3 : u >= 0xF0 && u <= 0xF4 ? 4 : 0;
        // The length is checked before any following byte is read, so a sequence cut off by the
        // end of the string is not read past it.
        bool whole = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (whole && len == 3) { // no overlong form, no surrogate, not U+FFFE or U+FFFF
            const unsigned char v = static_cast<unsigned char>(bytes[i + 1]);
            whole = !(u == 0xE0 && v < 0xA0) && !(u == 0xED && v >= 0xA0) &&
                    !(u == 0xEF && v == 0xBF && (static_cast<unsigned char>(bytes[i + 2]) & 0xFE) == 0xBE);
        }
        // After 0xF0 a second byte below 0x90 would be an overlong form, and after 0xF4 one from
        // 0x90 on would lie beyond U+10FFFF, the last code point.
        if (whole && len == 4) {
            const unsigned char v = static_cast<unsigned char>(bytes[i + 1]);
            whole = !(u == 0xF0 && v < 0x90) && !(u == 0xF4 && v >= 0x90);
        }
        if (whole) {
            out.append(bytes, i, len);
            // The loop's own increment takes the last step.
            i += len - 1;
        } else {
            // Only one byte is given up here, so a valid character that starts right after a
            // broken lead byte is still recognised.
            out += printable(bytes.substr(i, 1));
        }
    }
    return out;
}

// One pass over the input, so the ampersands of the entities written here are not escaped again.
// Control bytes go through unchanged; names from a tape or a file system therefore pass through
// printable or shown_file_name first.
std::string xml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// At most `most` characters, cut where no \xNN is split.
std::string cut(const std::string& text, std::size_t most)
{
    // Lengths are in bytes, so a text with multi-byte characters shows fewer characters than
    // `most`.
    if (text.size() <= most)
        return text;
    // Leaves room for the three dots. `most` must be at least 3, or this unsigned subtraction
    // wraps; the callers use 90 and 36.
    std::size_t at = most - 3;
    // Finds the last escape that begins at or before the cut. With `most` 36 the cut is at 33; an
    // escape beginning at 31 fills 31 to 34, and as 31 + 4 is past 33 the cut moves back to 31.
    const std::size_t esc = text.rfind("\\x", at);
    if (esc != std::string::npos && esc + 4 > at)
        at = esc;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at; // nor a UTF-8 character
    return text.substr(0, at) + "...";
}

// One decimal is a tenth of a pixel, enough for the half-pixel offsets and the 10.5 font size, and
// it keeps the document short.
std::string number(double v)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.1f", v);
    return s;
}

std::string counted(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets
        // one before index 1 and one before index 4, giving 1,234,567. The test on i keeps 123
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Zero takes the plural form, as in "0 files".
std::string counted(std::size_t n, const char* one, const char* many)
{
    return counted(n) + " " + (n == 1 ? one : many);
}

// Collects the drawing as text in the order of the calls. SVG paints in document order, so
// whatever is added later covers what came before, and the order of calls in draw_spots and
// map_svg matters.
struct svg {
    std::string out;

    // `title` is given raw and escaped here; escaping it beforehand would show entities to the
    // reader. Viewers show it when the pointer rests on the shape, and an empty one leaves the
    // element out.
    void rect(double x, double y, double w, double h, const char* fill, const std::string& title = "")
    {
        out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) + "\" height=\"" +
               number(h) + "\" fill=\"" + fill + "\"";
        out += title.empty() ? "/>\n" : "><title>" + xml(title) + "</title></rect>\n";
    }
    // `words` as plain text (escaped here); anchor start, middle or end.
    void text(double x, double y, double size, const std::string& words, const char* anchor = "start",
              const char* fill = "#000000", bool bold = false)
    {
        out += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) + "\" fill=\"" +
               fill + "\"";
        // "start" is SVG's default and is left out. The std::string makes this a comparison of the
        // characters, not of two pointers.
        if (std::string(anchor) != "start")
            out += std::string(" text-anchor=\"") + anchor + "\"";
        if (bold)
            out += " font-weight=\"bold\"";
        out += ">" + xml(words) + "</text>\n";
    }
};

// Turns tape time into a horizontal position. With `tape` at 100, second 50 lands at 350 + 1026 *
// 0.5 = 863. `tape` is a divisor and must stay above zero; map_svg sets it to at least 1.
struct time_axis {
    double tape = 1;
    double x(double seconds) const
    {
        // Times outside the tape are held at the plot's edges, so a mark can't be placed over the
        // labels on the left.
        const double at = std::min(std::max(seconds / tape, 0.0), 1.0);
        return plot_left + (plot_right - plot_left) * at;
    }
};

// Where a file's last bit is on the tape. The report gives each file's start; from its
// last bit on, the image runs at its nominal rate up to the next file's start (or the
// tape's end), so the end is found back from there, for slow files too.
double end_seconds(const tape_report& report, std::size_t i)
{
    const found_file& f = report.files[i];
    const bool last = i + 1 == report.files.size();
    const std::uint64_t next_bit = last ? report.image_bits : report.files[i + 1].first_bit;
    const double next_seconds = last ? report.tape_seconds : report.files[i + 1].seconds;
    const double per_second = report.clock.per_second;
    // A first estimate, counted forward from the start at the nominal rate. The min makes the
    // difference zero if last_bit lies before first_bit, where the unsigned subtraction would
    // wrap.
    double end = f.seconds + static_cast<double>(f.last_bit - std::min(f.last_bit, f.first_bit)) / per_second;
    // The better estimate, counted back. With last_bit 4000, next_bit 10000, 2000 bits a second
    // and the next start at 30 s, the file ends at 30 - 3 = 27 s. If the next position lies before
    // last_bit, or has no time above zero, the first estimate stands.
    if (next_bit >= f.last_bit && next_seconds > 0)
        end = next_seconds - static_cast<double>(next_bit - f.last_bit) / per_second;
    // Keeps the end from falling before the start, which would give a band of negative width.
    return std::max(end, f.seconds);
}

// Counts forward from the stray's own start at the nominal rate. An end_bit before image_bit gives
// a length of zero instead of a wrapped difference.
double stray_end(const stray& s, const source_clock& clock)
{
    return s.seconds + static_cast<double>(s.end_bit - std::min(s.end_bit, s.image_bit)) / clock.per_second;
}

enum class mark { doubt, corrected, missing };

// Sorts each kind of damage into exactly one mark. Lost bytes are tested first, so a kind that
// loses bytes is drawn as missing whatever damage_corrected says of it.
mark mark_of(damage_kind kind)
{
    if (damage_class_of(kind).missing != missing_bytes::none)
        return mark::missing;
    return damage_corrected(kind) ? mark::corrected : mark::doubt;
}

// Sizes group::of_kind, which is indexed by damage_kind; group_title uses the same index into
// damage_classes, so the two must keep the same order.
constexpr std::size_t kinds = damage_kinds;

// Spots that make one mark.
struct group {
    // x0 and s0 are the position and time of the first spot, x1 and s1 those of the last. The
    // positions are the spots' centres; the drawing code adds the margin.
    double x0 = 0, x1 = 0, s0 = 0, s1 = 0;
    std::size_t spots = 0, bytes = 0;
    std::size_t of_kind[kinds] = {};
};

struct spot {
    // `x` is `seconds` already put through the time axis, so gathering works in pixels while
    // titles quote times.
    double x, seconds;
    damage_kind kind;
    std::size_t bytes; // missing: the bytes that never came
};

double count_width(std::size_t n)
{
    // An estimate, since the viewer's font is not known here: 0.64 of the font size for each digit
    // and 3 pixels of space. One digit gives 8.76 pixels, four give 26.04.
    return static_cast<double>(std::to_string(n).size()) * count_font * 0.64 + 3;
}

// Spots in order of time, gathered so that no two marks, nor two counts (of up to four
// digits), overlap.
std::vector<group> gather(std::vector<spot> spots)
{
    // The loop below compares a spot with the last group only, which needs the spots in order of
    // x. Being stable, the sort leaves spots at the same x in the order they came.
    std::stable_sort(spots.begin(), spots.end(), [](const spot& a, const spot& b) { return a.x < b.x; });
    std::vector<group> groups;
    for (const spot& s : spots) {
        bool join = !groups.empty();
        if (join) {
            const group& g = groups.back();
            // Either condition is enough. The first joins near spots until the mark is widest_mark
            // wide; the second keeps counts apart, allowing for a next count of four digits. After
            // one spot at 100 the limit is 100 + 4.38 + 13.02 = 117.4, so a spot at 117 joins
            // although it is over gather_px away, while one at 118 starts a new mark. The second
            // condition can carry a mark past widest_mark.
            join = (s.x - g.x1 < gather_px && s.x - g.x0 < widest_mark) ||
                   s.x < (g.x0 + g.x1) / 2 + count_width(g.spots + 1) / 2 + count_width(9999) / 2;
        }
        if (!join) {
            groups.emplace_back();
            groups.back().x0 = s.x;
            groups.back().s0 = s.seconds;
        }
        // Taken afresh, because emplace_back may have moved the groups and left an older reference
        // dangling.
        group& g = groups.back();
        g.x1 = s.x;
        g.s1 = s.seconds;
        ++g.spots;
        g.bytes += s.bytes;
        ++g.of_kind[static_cast<std::size_t>(s.kind)];
    }
    return groups;
}

std::string when(double s0, double s1)
{
    // Map times are whole seconds, so spots less than a second apart are given one time. From a
    // second on, the two rounded times differ and the range says something: 10.4 and 11.5 give
    // "from 00:10 to 00:12".
    return s1 - s0 < 1 ? "at " + map_time(s0) : "from " + map_time(s0) + " to " + map_time(s1);
}

// Builds the hover text: the count, the time, then each kind of damage present with its own count.
// Missing marks lead with the bytes lost, since one spot may stand for many bytes.
std::string group_title(const group& g, mark m)
{
    std::string t = m == mark::missing ? counted(g.bytes, "byte", "bytes") + " missing in " +
                                             counted(g.spots, "spot", "spots")
                                       : counted(g.spots, "spot", "spots") +
                                             (m == mark::doubt ? " in doubt" : " corrected");
    t += " " + when(g.s0, g.s1) + ":";
    const char* sep = " ";
    for (std::size_t k = 0; k < kinds; ++k)
        if (g.of_kind[k] > 0) {
            t += sep + std::string(damage_classes[k].name) + " x" + std::to_string(g.of_kind[k]);
            sep = ", ";
        }
    return t;
}

// The marks of one lane's spots, at lane top y.
void draw_spots(svg& out, double y, const std::vector<spot>& spots)
{
    // Indexed by the value of `mark`, so its size must follow the number of enumerators. The three
    // sorts are gathered separately, so a corrected spot never disappears into a mark in doubt.
    std::vector<spot> of[3];
    for (const spot& s : spots)
        of[static_cast<int>(mark_of(s.kind))].push_back(s);
    // Missing marks fill the height of the band and would hide the halves of the others that lie
    // inside it, so they are drawn first.
    for (const mark m : {mark::missing, mark::corrected, mark::doubt})
        for (const group& g : gather(of[static_cast<int>(m)])) {
            // A margin of 1.5 pixels on each side makes a lone spot 3 pixels wide, centred on its
            // time. The count is centred on the middle of the group, the same point that gather
            // keeps clear.
            const double x = g.x0 - 1.5, w = std::max(g.x1 - g.x0 + 3, 3.0), mid = (g.x0 + g.x1) / 2;
            const std::string title = group_title(g, m);
            if (m == mark::missing) {
                out.rect(x, y + band_top, w, band_height, missing_fill, title);
            } else if (m == mark::doubt) {
                out.rect(x, y + doubt_top, w, band_top + band_height / 2 - doubt_top, doubt_fill, title);
                // A mark without a number stands for a single spot. Missing marks carry no number
                // and tell their count in the title only.
                if (g.spots > 1)
                    out.text(mid, y + doubt_top - 1.5, count_font, std::to_string(g.spots), "middle", doubt_fill);
            } else {
                const double top = y + band_top + band_height / 2;
                out.rect(x, top, w, y + corrected_bottom - top, corrected_fill, title);
                if (g.spots > 1)
                    out.text(mid, y + corrected_bottom + count_font, count_font, std::to_string(g.spots), "middle",
                             corrected_fill);
            }
        }
}

std::vector<spot> spots_of(const found_file& f, const time_axis& axis)
{
    std::vector<spot> spots;
    for (const damage& d : f.damages) {
        // Placed by the damage's time, not by its bit position, so it shares the scale of the file
        // bands.
        spots.push_back({axis.x(d.seconds), d.seconds, d.kind, bytes_never_came(d)});
    }
    return spots;
}

struct file_counts {
    std::size_t doubt = 0, corrected = 0, missing_bytes = 0;
    std::size_t doubt_bytes = 0; // as the report's summary counts them, the missing among them
};

file_counts counts_of(const found_file& f)
{
    file_counts c;
    for (const damage& d : f.damages) {
        // A missing spot adds to neither counter; its loss shows in missing_bytes and doubt_bytes,
        // which are taken from the file as a whole.
        const mark m = mark_of(d.kind);
        c.doubt += m == mark::doubt;
        c.corrected += m == mark::corrected;
    }
    c.missing_bytes = f.placeholders + f.data_missing;
    c.doubt_bytes = doubtful_bytes(f);
    return c;
}

std::string damage_line(const file_counts& c)
{
    // With 12 doubtful bytes in 3 spots, 4 of them missing, and 2 corrections this gives "12 bytes
    // in doubt in 3 spots (4 missing)", the separator and "2 corrected". The separator is left out
    // when there is no first part, and a line still empty at the end becomes "no damage".
    std::string line;
    if (c.doubt > 0 || c.doubt_bytes > 0) {
        line += counted(c.doubt_bytes, "byte", "bytes") + " in doubt in " + counted(c.doubt, "spot", "spots");
        if (c.missing_bytes > 0)
            line += " (" + counted(c.missing_bytes) + " missing)";
    }
    if (c.corrected > 0)
        line += (line.empty() ? "" : " \xC2\xB7 ") + counted(c.corrected) + " corrected";
    return line.empty() ? "no damage" : line;
}

const char* type_name(std::uint8_t type)
{
    return type == 0x00 ? "BASIC" : type == 0x80 ? "machine code" : "other type";
}

// Spans of the picture that lie closer than a pixel make one.
struct span {
    // x0 and x1 are edges on the picture, s0 and s1 the matching times; `runs` counts the strays
    // joined in the span and `bytes` adds up theirs.
    double x0, x1, s0, s1;
    std::size_t runs, bytes;
};

std::vector<span> merged(std::vector<span> spans)
{
    // Once in order of their left edges, a span can only touch the last one put out, so one
    // comparison each is enough.
    std::stable_sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.x0 < b.x0; });
    std::vector<span> out;
    for (const span& s : spans) {
        if (!out.empty() && s.x0 <= out.back().x1 + 1) {
            span& m = out.back();
            // A later span may lie wholly inside the earlier one, so its end must not pull the
            // edge back. For example, 400 to 410 and 410.5 to 413 become 400 to 413, with two
            // runs.
            m.x1 = std::max(m.x1, s.x1);
            m.s1 = std::max(m.s1, s.s1);
            m.runs += s.runs;
            m.bytes += s.bytes;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

// Ticks at a round step, at least 70 pixels apart.
std::vector<double> ticks(const time_axis& axis)
{
    const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200};
    // The longest step is the fallback for a tape on which even that one puts ticks closer than 70
    // pixels.
    double step = steps[sizeof steps / sizeof steps[0] - 1];
    // The steps ascend, so the first that fits is the finest. On a tape of 1800 s a step of 120
    // gives 68.4 pixels, just too few, and 300 gives 171, so ticks come every five minutes.
    for (const double s : steps)
        if (s * (plot_right - plot_left) / axis.tape >= 70) {
            step = s;
            break;
        }
    std::vector<double> at;
    // The small allowance keeps the tick at the very end of the tape when its length falls short
    // by a rounding error.
    for (double s = 0; s <= axis.tape + 1e-9; s += step)
        at.push_back(s);
    return at;
}

void draw_axis_labels(svg& out, const time_axis& axis, double y)
{
    for (const double s : ticks(axis))
        out.text(axis.x(s), y, 11, map_time(s), "middle", "#333333");
}

} // namespace

std::string map_time(double seconds)
{
    // Rounds to the nearest second before splitting into minutes, so 59.6 becomes 01:00 and the
    // seconds never read 60. Zero and negative times give 00:00.
    const long whole = seconds > 0 ? static_cast<long>(std::floor(seconds + 0.5)) : 0;
    char s[32];
    std::snprintf(s, sizeof s, "%02ld:%02ld", whole / 60, whole % 60);
    return s;
}

// Settles the time scale first, then the heights that depend on the number of files, and only then
// draws from top to bottom. Every position goes through the same axis, so the scale must not
// change once drawing has begun.
std::string map_svg(const tape_report& report, const std::string& title, const std::string& recording)
{
    const std::size_t files = report.files.size();
    std::vector<double> ends(files);
    time_axis axis;
    // At least one second, so that an empty tape does not lead to a division by zero.
    axis.tape = std::max(report.tape_seconds, 1.0);
    for (std::size_t i = 0; i < files; ++i) {
        ends[i] = end_seconds(report, i);
        // The computed end of a file or a stray may lie past the tape's stated length. The axis
        // grows to take it in; otherwise time_axis would pile it up at the right edge.
        axis.tape = std::max(axis.tape, ends[i]);
    }
    for (const stray& s : report.strays)
        axis.tape = std::max(axis.tape, stray_end(s, report.clock));

    const std::size_t lanes = files + 2; // the whole tape, each file, outside the files
    const double lanes_bottom = first_lane + static_cast<double>(lanes) * lane_height;
    // From seven files on the top axis is far from the lower lanes, so a second one is drawn
    // beneath them; legend_top then leaves 20 pixels more for its labels.
    const bool bottom_axis = lanes > 8;
    const double legend_top = lanes_bottom + (bottom_axis ? 34 : 14);
    // Four rows of legend entries and one for the closing note, 18 pixels each. With two files
    // there are four lanes: lanes_bottom is 288, legend_top 302 and the height 408.
    const double height = legend_top + 5 * 18 + 16;

    svg out;
    out.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
              "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
    out.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + number(picture_width) +
               "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(picture_width) + " " + number(height) +
               "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" shape-rendering=\"crispEdges\">\n";
    const std::string name = shown_file_name(title);
    const std::string heading = recording.empty() ? "Tape map of " : "Tape map of the recording ";
    out.out += "<title>" + xml(heading + name) + "</title>\n";
    // The background has to come first, as it would cover everything drawn before it.
    out.rect(0, 0, picture_width, height, "#ffffff");

    // The heading: what the tape holds, in one line.
    file_counts all;
    std::size_t fragments = 0, stray_runs = 0, leaders = 0;
    for (const found_file& f : report.files) {
        const file_counts c = counts_of(f);
        all.doubt += c.doubt;
        all.corrected += c.corrected;
        all.missing_bytes += c.missing_bytes;
        all.doubt_bytes += c.doubt_bytes;
    }
    for (const stray& s : report.strays) {
        // Each comparison adds 0 or 1, so a stray raises the one counter that matches its kind.
        fragments += s.kind == stray::fragment;
        stray_runs += s.kind == stray::bytes;
        leaders += s.kind == stray::leader;
    }
    // The visible heading is cut to stay on the picture; the document's title above has the name
    // in full.
    out.text(16, 28, 17, heading + cut(name, 90), "start", "#000000", true);
    std::string summary = map_time(axis.tape) + (recording.empty() ? " of tape" : " of recording") + " \xC2\xB7 " +
                          counted(files, "file", "files") + " \xC2\xB7 " + damage_line(all);
    if (fragments > 0)
        summary += " \xC2\xB7 " + counted(fragments, "fragment", "fragments");
    if (report.stray_bytes > 0)
        summary += " \xC2\xB7 " + counted(report.stray_bytes, "byte", "bytes") + " outside any file";
    out.text(16, 50, 12, summary, "start", "#333333");
    if (!recording.empty()) // its first line: the times on the axis are the recording's
        out.text(16, 65, 10.5, recording.substr(0, recording.find('\n')), "start", "#444444");

    // The axis, its grid through every lane, and the lanes' separators.
    for (const double s : ticks(axis)) {
        // The grid is laid down before the bands, which therefore cover it. The half pixel centres
        // each line on its time.
        out.rect(axis.x(s) - 0.5, axis_y + 1, 1, lanes_bottom - axis_y - 1, grid);
        out.rect(axis.x(s) - 0.5, axis_y + 1, 1, 5, ink);
    }
    draw_axis_labels(out, axis, axis_y - 6);
    out.rect(plot_left, axis_y, plot_right - plot_left, 1, ink);
    // Starts at 1, since the first lane needs no line above it. The darker lines set the whole
    // tape and the lane outside the files apart from the files between them.
    for (std::size_t i = 1; i < lanes; ++i)
        out.rect(16, first_lane + static_cast<double>(i) * lane_height - 2, picture_width - 32, 1,
                 i == 1 || i + 1 == lanes ? "#999999" : "#eeeeee");
    if (bottom_axis) {
        out.rect(plot_left, lanes_bottom, plot_right - plot_left, 1, ink);
        draw_axis_labels(out, axis, lanes_bottom + 16);
    }

    // The whole tape: every file, every spot.
    double y = first_lane;
    out.text(16, y + 13, 12, "Whole tape", "start", "#000000", true);
    out.text(16, y + 27, 10.5, counted(files, "file", "files") + ", " + map_time(axis.tape), "start", "#444444");
    out.text(16, y + 40, 10.5, damage_line(all), "start", "#444444");
    // Spots of all files are gathered together here, so neighbours from two files can share a mark
    // that is split between their own lanes.
    std::vector<spot> every;
    for (std::size_t i = 0; i < files; ++i) {
        const found_file& f = report.files[i];
        // At least 2 pixels wide, so that a short file on a long tape can still be seen.
        const double x0 = axis.x(f.seconds), x1 = std::max(axis.x(ends[i]), x0 + 2);
        out.rect(x0, y + band_top, x1 - x0, band_height, f.format == tape_format::fast ? fast_fill : slow_fill,
                 "File " + std::to_string(i + 1) + " \"" + printable(f.file.name) + "\" " + when(f.seconds, ends[i]));
        const std::vector<spot> s = spots_of(f, axis);
        every.insert(every.end(), s.begin(), s.end());
    }
    // Called after all the bands are drawn, so that no later band covers a mark.
    draw_spots(out, y, every);

    // Each file.
    for (std::size_t i = 0; i < files; ++i) {
        const found_file& f = report.files[i];
        y = first_lane + static_cast<double>(i + 1) * lane_height;
        const std::string file_name = f.file.name.empty() ? "(no name)" : "\"" + printable(f.file.name) + "\"";
        const std::size_t size = f.file.announced_length();
        const std::string format = f.format == tape_format::fast ? "fast" : "slow";
        // Cut to keep the label in the column left of the plot; the band's title has the whole
        // name.
        out.text(16, y + 13, 12, std::to_string(i + 1) + "  " + cut(file_name, 36), "start", "#000000", true);
        out.text(16, y + 27, 10.5,
                 format + " \xC2\xB7 " + type_name(f.file.header[2]) + " \xC2\xB7 " + counted(size, "byte", "bytes") +
                     " \xC2\xB7 at " + map_time(f.seconds),
                 "start", "#444444");
        out.text(16, y + 40, 10.5, damage_line(counts_of(f)), "start", "#444444");
        const double x0 = axis.x(f.seconds), x1 = std::max(axis.x(ends[i]), x0 + 2);
        out.rect(x0, y + band_top, x1 - x0, band_height, f.format == tape_format::fast ? fast_fill : slow_fill,
                 "File " + std::to_string(i + 1) + " " + file_name + ": " + format + " format, " +
                     counted(size, "byte", "bytes") + ", " + when(f.seconds, ends[i]));
        draw_spots(out, y, spots_of(f, axis));
    }

    // Outside the files.
    y = first_lane + static_cast<double>(files + 1) * lane_height;
    out.text(16, y + 13, 12, "Outside any file", "start", "#000000", true);
    std::string found = counted(fragments, "fragment", "fragments") + ", " +
                        counted(report.stray_bytes, "byte", "bytes") + " in " +
                        counted(stray_runs, "run", "runs");
    out.text(16, y + 27, 10.5, found, "start", "#444444");
    out.text(16, y + 40, 10.5,
             counted(leaders, "leader", "leaders") + " without a header \xC2\xB7 " +
                 counted(static_cast<std::size_t>(report.damage_outside_files), "malformed pulse", "malformed pulses"),
             "start", "#444444");
    // Index 0 holds runs of bytes and index 1 fragments, chosen by the comparison in the loop
    // below.
    std::vector<span> of_kind[2];
    std::vector<spot> leader_spots;
    for (const stray& s : report.strays) {
        const double x0 = axis.x(s.seconds), x1 = std::max(axis.x(stray_end(s, report.clock)), x0 + 2);
        // A leader is gathered like a spot, and gather counts by kind, so it needs some valid
        // kind. The one given here is never shown: leader marks write their own title and use only
        // the number of spots and their times.
        if (s.kind == stray::leader)
            leader_spots.push_back({x0, s.seconds, damage_kind::parity, 0});
        else if (s.kind == stray::bytes || s.kind == stray::fragment)
            of_kind[s.kind == stray::fragment].push_back({x0, x1, s.seconds, stray_end(s, report.clock), 1, s.bytes_found});
    }
    // Fragments come second, so they stay visible where they overlap a run of bytes.
    for (int k = 0; k < 2; ++k)
        for (const span& s : merged(of_kind[k]))
            out.rect(s.x0, y + band_top, s.x1 - s.x0, band_height, k == 1 ? fragment_fill : stray_fill,
                     (k == 1 ? counted(s.runs, "fragment", "fragments") + " of files whose header was never seen, "
                             : counted(s.runs, "run", "runs") + " of bytes outside any file, ") +
                         counted(s.bytes, "byte", "bytes") + ", " + when(s.s0, s.s1));
    // Drawn last and taller than the band, from 9 to 35, so that a leader stands out even on top
    // of other strays.
    for (const group& g : gather(leader_spots)) {
        out.rect(g.x0 - 1.5, y + doubt_top, std::max(g.x1 - g.x0 + 3, 3.0), corrected_bottom - doubt_top, leader_fill,
                 counted(g.spots, "leader", "leaders") + " without a header " + when(g.s0, g.s1));
        if (g.spots > 1)
            out.text((g.x0 + g.x1) / 2, y + doubt_top - 1.5, count_font, std::to_string(g.spots), "middle", leader_fill);
    }

    // The legend.
    struct entry {
        const char* fill;
        const char* words;
    };
    const entry entries[] = {
        {fast_fill, "a file in fast format"},
        {slow_fill, "a file in slow format"},
        {doubt_fill, "spots in doubt: a byte there may be wrong (above a band; a number: spots gathered)"},
        {corrected_fill, "spots corrected with certainty (below a band)"},
        {missing_fill, "bytes missing: a dropout, or the data ended early"},
        {fragment_fill, "a fragment of a file whose header was never seen"},
        {stray_fill, "bytes outside any file"},
        {leader_fill, "a leader without a header"},
    };
    // Two columns filled row by row: the remainder picks the column, the quotient the row. Eight
    // entries take four rows, and the note below uses the fifth; another entry would run into it
    // unless that row and the height move too.
    for (std::size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        const double x = 16 + static_cast<double>(i % 2) * 560, ly = legend_top + static_cast<double>(i / 2) * 18;
        out.rect(x, ly, 14, 10, entries[i].fill);
        out.text(x + 20, ly + 9, 11, entries[i].words, "start", "#333333");
    }
    // The gathering distance is also given in seconds at this scale: on a tape of 1800 s, 8 pixels
    // are 8 * 1800 / 1026, shown as 14.0 s.
    out.text(16, legend_top + 4 * 18 + 9, 11,
             std::string(recording.empty() ? "Time from the start of the capture" : "Time from the recording's first sample") +
                 " (mm:ss). Spots closer than " + std::to_string(int(gather_px)) +
                 " pixels (" + number(gather_px * axis.tape / (plot_right - plot_left)) +
                 " s here) gather into one mark; hover a mark for what it holds.",
             "start", "#555555");
    out.out += "</svg>\n";
    return out.out;
}
