// The tape map as a person sees it: rendered by a real SVG renderer (rsvg-convert) to
// PNG, and the pixels read back, so that a file's band and a damaged spot are checked
// where the tape's own layout puts them; checked against the SVG 1.1 DTD too.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "png_picture.h"
#include "scratch_dir.h"
#include "tape/report/map_svg.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

rgb colour(const char* hex)
{
    unsigned v = 0;
    std::sscanf(hex + 1, "%x", &v);
    return {static_cast<int>(v >> 16), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
}

// The map's colours, as its legend gives them.
const rgb axis_ink = colour("#222222"), fast_band = colour("#4477aa"), slow_band = colour("#88ccee"),
          in_doubt = colour("#cc3311"), corrected = colour("#009977"), missing = colour("#000000");

void write_bytes(const std::string& path, const std::string& bytes)
{
    ASSERT_TRUE(write_file(path, bytes)) << "cannot write " << path;
}

// The SVG through rsvg-convert, read back as pixels.
picture render(const std::string& svg, const scratch_dir& dir)
{
    picture pic;
    const std::string in = dir.file("map.svg"), out = dir.file("map.png");
    write_bytes(in, svg);
    const tool_result r = run_command(std::string(RSVG_CONVERT) + " -o " + out + " " + in + " 2>&1");
    const int status = r.status;
    const std::string& said = r.out;
    if (status != 0) {
        ADD_FAILURE() << RSVG_CONVERT << " failed (status " << status << "): " << said
                      << "\nIt comes with librsvg2-bin: ./dev deps installs it.";
        return pic;
    }
    std::string why;
    if (!read_png(out, pic, why))
        ADD_FAILURE() << why;
    return pic;
}

// An attribute such as onload= or onclick= anywhere.
bool has_event_handler(const std::string& svg)
{
    for (std::size_t at = 0; (at = svg.find("on", at)) != std::string::npos; ++at) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(svg[at - 1])))
            continue;
        std::size_t end = at + 2;
        while (end < svg.size() && std::isalpha(static_cast<unsigned char>(svg[end])))
            ++end;
        while (end < svg.size() && std::isspace(static_cast<unsigned char>(svg[end])))
            ++end;
        if (end > at + 2 && end < svg.size() && svg[end] == '=')
            return true;
    }
    return false;
}

// Well formed, and valid against the SVG 1.1 DTD.
void expect_valid(const std::string& svg, const scratch_dir& dir)
{
    const std::string in = dir.file("valid.svg");
    write_bytes(in, svg);
    const tool_result r = run_command(std::string(XMLLINT) + " --noout --nonet --dtdvalid " + SVG11_DTD + " " + in + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out << "(xmllint is in libxml2-utils, the DTD in w3c-sgml-lib: ./dev deps)";
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_FALSE(has_event_handler(svg)) << "no event handler";
    EXPECT_EQ(svg.find("javascript:"), std::string::npos);
}

// The time axis as drawn: the longest run of its ink in one row.
struct axis_found {
    int row = -1, left = 0, right = 0;
};

axis_found find_axis(const picture& pic)
{
    axis_found best;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width;) {
            int end = x;
            while (end < pic.width && pic.is(end, y, axis_ink))
                ++end;
            if (end - x > best.right - best.left)
                best = {y, x, end - 1};
            x = end + 1;
        }
    return best;
}

// A map checked valid, rendered, and its time axis found in the pixels.
struct drawn {
    picture pic;
    axis_found axis;
};

drawn draw(const std::string& svg, const scratch_dir& dir)
{
    drawn d;
    expect_valid(svg, dir);
    d.pic = render(svg, dir);
    d.axis = find_axis(d.pic);
    EXPECT_GT(d.axis.right - d.axis.left, 500) << "no time axis found";
    return d;
}

// Runs of a colour down one column: [first row, last row].
std::vector<std::pair<int, int>> runs_down(const picture& pic, int x, rgb c)
{
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < pic.height; ++y)
        if (pic.is(x, y, c)) {
            if (!runs.empty() && runs.back().second == y - 1)
                runs.back().second = y;
            else
                runs.push_back({y, y});
        }
    return runs;
}

bool colour_near(const picture& pic, int x, int y0, int y1, rgb c, int slack = 2)
{
    for (int y = y0; y <= y1; ++y)
        for (int dx = -slack; dx <= slack; ++dx)
            if (pic.is(x + dx, y, c))
                return true;
    return false;
}

// Tape time from the start to wave `upto`, from the waves' nominal lengths: a short
// wave 2/4800 s, a long one 3/4800 s, but 4/4800 s in slow format (from wave `slow_from`).
double tape_seconds(const std::vector<std::uint8_t>& waves, std::size_t upto, std::size_t slow_from)
{
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < upto; ++i)
        units += waves[i] ? 2 : i >= slow_from ? 4 : 3;
    return static_cast<double>(units) / 4800;
}

TEST(Map, FilesAndSpotsWhereTheTapeHasThem)
{
    std::vector<tap_file> files;
    for (const char* name : {"rl-bin.tap", "ludo-titl.tap", "ludo-main.tap"}) {
        const std::vector<tap_file> f = fixture(name);
        ASSERT_FALSE(f.empty()) << name;
        files.insert(files.end(), f.begin(), f.end());
    }
    wave_tape t = make_tape(files, tape_format::fast);
    // A bit read wrong in the second file's data (in doubt), a stop bit in the third's
    // (corrected): flipping a wave changes neither's place by more than a bit.
    const std::size_t wrong = t.wave_of(t.marks[1].data, 1000, 3), stop = t.wave_of(t.marks[2].data, 9000, 10);
    flip_wave(t, wrong);
    flip_wave(t, stop);
    // Then a file in slow format, whose long waves last longer than the image gives them.
    const wave_tape slow = make_tape(fixture("rl-bas.tap"), tape_format::slow);
    const std::size_t slow_from = t.waves.size();
    std::vector<std::uint8_t> waves = t.waves;
    waves.insert(waves.end(), slow.waves.begin(), slow.waves.end());
    const std::vector<std::uint8_t> image = pulse_image(waves);
    const tape_report report = decode_tape(image);
    ASSERT_EQ(report.files.size(), 4u);
    ASSERT_EQ(report.files[1].damages.size(), 1u);
    ASSERT_FALSE(damage_corrected(report.files[1].damages[0].kind)) << damage_name(report.files[1].damages[0].kind);
    ASSERT_EQ(report.files[2].damages.size(), 1u);
    ASSERT_TRUE(damage_corrected(report.files[2].damages[0].kind)) << damage_name(report.files[2].damages[0].kind);
    ASSERT_EQ(report.files[3].format, tape_format::slow);

    struct expected {
        std::size_t first_wave, end_wave;
        rgb band;
        std::size_t damaged_wave; // 0: none
    };
    const expected want[] = {
        {t.marks[0].leader, t.marks[0].data_end, fast_band, 0},
        {t.marks[1].leader, t.marks[1].data_end, fast_band, wrong},
        {t.marks[2].leader, t.marks[2].data_end, fast_band, stop},
        {slow_from + slow.marks[0].leader, slow_from + slow.marks[0].data_end, slow_band, 0},
    };

    scratch_dir dir;
    const drawn map = draw(map_svg(report, "four files"), dir);
    const picture& pic = map.pic;
    const axis_found& axis = map.axis;
    ASSERT_GT(axis.right - axis.left, 500);
    std::uint64_t wave_bits = 0;
    for (const std::uint8_t w : waves)
        wave_bits += pulse_length(w);
    const double tape = tape_seconds(waves, waves.size(), slow_from) + static_cast<double>(image.size() * 8 - wave_bits) / 4800;
    auto x_of = [&](double seconds) {
        return static_cast<int>(axis.left + (axis.right + 1 - axis.left) * seconds / tape + 0.5);
    };
    auto x_of_wave = [&](std::size_t wave) { return x_of(tape_seconds(waves, wave, slow_from)); };

    int last_lane = axis.row;
    for (std::size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        SCOPED_TRACE("file " + std::to_string(i + 1));
        const expected& e = want[i];
        const int start = x_of_wave(e.first_wave), end = x_of_wave(e.end_wave), mid = (start + end) / 2;
        // The whole tape's lane and the file's own: two bands, the file's below the last.
        const std::vector<std::pair<int, int>> runs = runs_down(pic, mid, e.band);
        ASSERT_EQ(runs.size(), 2u) << "at x " << mid;
        EXPECT_GT(runs[1].first, last_lane);
        last_lane = runs[1].second;
        // Its band spans the file's time, to a pixel or two.
        const int y = runs[1].second - 1; // a row that corrected marks cover, not those in doubt
        int left = mid, right = mid;
        while (pic.is(left - 1, y, e.band) || pic.is(left - 1, y, corrected))
            --left;
        while (pic.is(right + 1, y, e.band) || pic.is(right + 1, y, corrected))
            ++right;
        EXPECT_NEAR(left, start, 2);
        EXPECT_NEAR(right + 1, end, 2);
        // The spot where the damage is, of its kind, above the band or below it; no mark
        // of the other kind, nor anywhere else in the lane.
        const int top = runs[1].first, bottom = runs[1].second;
        const int damaged = e.damaged_wave != 0 ? x_of_wave(e.damaged_wave) : -100;
        if (e.damaged_wave != 0) {
            const bool doubt = e.damaged_wave == wrong;
            EXPECT_TRUE(colour_near(pic, damaged, doubt ? top - 4 : bottom + 1, doubt ? top - 1 : bottom + 4,
                                    doubt ? in_doubt : corrected))
                << "no mark at x " << damaged;
            EXPECT_FALSE(colour_near(pic, damaged, top - 5, bottom + 5, doubt ? corrected : in_doubt, 6));
            // The whole tape shows it too, in the same column.
            EXPECT_TRUE(colour_near(pic, damaged, runs[0].first - 4, runs[0].second + 4, doubt ? in_doubt : corrected));
        }
        for (int x = start + 1; x < end; ++x) {
            if (std::abs(x - damaged) <= 4)
                continue;
            for (const rgb mark : {in_doubt, corrected})
                ASSERT_FALSE(colour_near(pic, x, top - 5, bottom + 5, mark, 0))
                    << "a mark at x " << x << " where the tape is whole";
        }
    }
}

damage spot_at(damage_kind kind, double seconds, std::size_t count = 1)
{
    damage d{};
    d.kind = kind;
    d.file_byte = 20;
    d.image_bit = static_cast<std::uint64_t>(seconds * 4800);
    d.seconds = seconds;
    d.count = count;
    return d;
}

found_file file_at(const std::string& name, double from, double to, tape_format format)
{
    found_file f;
    f.format = format;
    f.file.name = name;
    f.file.header[2] = 0x80;
    f.file.header[4] = 0x9F; // end 0x9FFF
    f.file.header[5] = 0xFF;
    f.file.header[6] = 0x05; // start 0x0500
    f.first_bit = static_cast<std::uint64_t>(from * 4800);
    f.last_bit = static_cast<std::uint64_t>(to * 4800);
    f.seconds = from;
    return f;
}

// The numbers the marks' titles give, for the kind of spot named, summed over the map.
std::size_t spots_in_titles(const std::string& svg, const std::string& which)
{
    std::size_t sum = 0;
    for (std::size_t at = 0; (at = svg.find("<title>", at)) != std::string::npos;) {
        at += 7;
        std::size_t n = 0, end = at;
        for (; end < svg.size() && (std::isdigit(static_cast<unsigned char>(svg[end])) || svg[end] == ','); ++end)
            if (svg[end] != ',')
                n = n * 10 + static_cast<std::size_t>(svg[end] - '0');
        const std::string rest = svg.substr(end, 40);
        if (end > at && (rest.rfind(" spot " + which, 0) == 0 || rest.rfind(" spots " + which, 0) == 0))
            sum += n;
    }
    return sum;
}

// A worn tape of 54 minutes: thousands of spots gather into marks that stay few, none
// lost (each mark's count adds up to the spots), and the picture still renders.
TEST(Map, AnHourOfWornTapeStaysReadable)
{
    for (const std::size_t spots : {5000u, 50000u}) {
        SCOPED_TRACE(std::to_string(spots) + " spots");
        std::mt19937 rng(11);
        tape_report report;
        report.tape_seconds = 54 * 60;
        report.image_bits = static_cast<std::uint64_t>(report.tape_seconds * 4800);
        const int files = 40;
        std::size_t doubt = 0, fixed = 0;
        for (int i = 0; i < files; ++i) {
            const double from = i * 80.0 + 5, to = from + 60;
            found_file f = file_at("FILE" + std::to_string(i), from, to, i % 3 ? tape_format::fast : tape_format::slow);
            for (std::size_t k = 0; k < spots / files; ++k) {
                // Worn in the middle of the tape, some damage everywhere.
                const double at = from + (to - from) * std::uniform_real_distribution<double>(0, 1)(rng);
                const bool corrected_spot = rng() % 3 == 0;
                f.damages.push_back(spot_at(corrected_spot ? damage_kind::stop_bit : damage_kind::parity, at));
                (corrected_spot ? fixed : doubt) += 1;
            }
            std::sort(f.damages.begin(), f.damages.end(),
                      [](const damage& a, const damage& b) { return a.seconds < b.seconds; });
            report.files.push_back(f);
        }
        for (int k = 0; k < 500; ++k) {
            stray s{};
            s.kind = k % 5 == 0 ? stray::fragment : k % 5 == 1 ? stray::leader : stray::bytes;
            s.seconds = std::uniform_real_distribution<double>(0, report.tape_seconds)(rng);
            s.image_bit = static_cast<std::uint64_t>(s.seconds * 4800);
            s.end_bit = s.image_bit + 200;
            s.bytes_found = 3;
            report.strays.push_back(s);
        }
        const std::string svg = map_svg(report, "worn");
        scratch_dir dir;
        expect_valid(svg, dir);
        // Each spot counted twice: in the whole tape's lane and in its file's.
        EXPECT_EQ(spots_in_titles(svg, "in doubt"), 2 * doubt);
        EXPECT_EQ(spots_in_titles(svg, "corrected"), 2 * fixed);
        // Marks are bounded by the picture's width, not by the spots.
        const std::size_t marks = count_of(svg, "<rect");
        EXPECT_LT(marks, 12000u);
        EXPECT_LT(svg.size(), 4u << 20);
        EXPECT_NE(svg.find("54:00"), std::string::npos) << "the axis reaches the tape's end";
        const picture pic = render(svg, dir);
        EXPECT_GT(pic.height, files * 40) << "a lane for every file";
    }
}

// Names from a tape are any bytes, and so is the image's name: the SVG stays valid
// and shows them escaped.
TEST(Map, AnyBytesInNamesStayText)
{
    tape_report report;
    report.tape_seconds = 30;
    report.image_bits = 30 * 4800;
    const std::string nasty("<&>\"'\\]]>\x01\x7F\xFF\x80 \xC3", 15);
    report.files.push_back(file_at(nasty, 2, 10, tape_format::fast));
    report.files.push_back(file_at("", 12, 20, tape_format::slow));
    report.files.back().damages.push_back(spot_at(damage_kind::bytes_missing, 15, 40));
    report.files.back().placeholders = 40;
    const std::string svg = map_svg(report, std::string("caf\xC3\xA9 <\x01\xFF>.tap"));
    scratch_dir dir;
    const drawn map = draw(svg, dir);
    EXPECT_NE(svg.find("&lt;&amp;&gt;\\x22&apos;\\x5C]]&gt;\\x01\\x7F\\xFF\\x80 \\xC3"), std::string::npos)
        << "as the report shows it";
    EXPECT_NE(svg.find("caf\xC3\xA9 &lt;\\x01\\xFF&gt;.tap"), std::string::npos) << "UTF-8 kept, stray bytes shown";
    EXPECT_NE(svg.find("(no name)"), std::string::npos);
    EXPECT_NE(svg.find("40 bytes missing"), std::string::npos);
    const picture& pic = map.pic;
    const axis_found& axis = map.axis;
    ASSERT_GT(axis.right - axis.left, 500);
    // The dropout: black across the slow file's band, in its lane, and in the whole tape's.
    const int x = static_cast<int>(axis.left + (axis.right + 1 - axis.left) * 15.0 / 30 + 0.5);
    const int beside = static_cast<int>(axis.left + (axis.right + 1 - axis.left) * 18.0 / 30 + 0.5);
    const std::vector<std::pair<int, int>> runs = runs_down(pic, beside, slow_band);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(pic.is(x, (runs[1].first + runs[1].second) / 2, missing));
    EXPECT_TRUE(pic.is(x, (runs[0].first + runs[0].second) / 2, missing)) << "and in the whole tape's lane";
}

// Fragments, bytes and leaders outside any file, each in the lane below the files at
// its time; and a tape with nothing on it still draws.
TEST(Map, WhatLiesOutsideTheFiles)
{
    tape_report report;
    report.tape_seconds = 40;
    report.image_bits = 40 * 4800;
    report.files.push_back(file_at("GAME", 4, 12, tape_format::fast));
    const struct {
        stray::kind_t kind;
        double from, to;
    } outside[] = {{stray::fragment, 0, 3}, {stray::bytes, 20, 23}, {stray::leader, 30, 31}};
    for (const auto& o : outside) {
        stray s{};
        s.kind = o.kind;
        s.seconds = o.from;
        s.image_bit = static_cast<std::uint64_t>(o.from * 4800);
        s.end_bit = static_cast<std::uint64_t>(o.to * 4800);
        s.bytes_found = o.kind == stray::leader ? 0 : 40;
        report.strays.push_back(s);
    }
    scratch_dir dir;
    const drawn map = draw(map_svg(report, "outside"), dir);
    const picture& pic = map.pic;
    const axis_found& axis = map.axis;
    ASSERT_GT(axis.right - axis.left, 500);
    auto x_of = [&](double s) { return static_cast<int>(axis.left + (axis.right + 1 - axis.left) * s / 40 + 0.5); };
    const std::vector<std::pair<int, int>> band = runs_down(pic, x_of(8), fast_band);
    ASSERT_EQ(band.size(), 2u);
    const rgb fragment = colour("#ee7733"), bytes = colour("#aaaaaa"), leader = colour("#aa3377");
    for (const auto& [x, c] : {std::pair<int, rgb>{x_of(1.5), fragment}, {x_of(21.5), bytes}, {x_of(30), leader}}) {
        std::vector<std::pair<int, int>> runs;
        for (int dx = -1; dx <= 1 && runs.empty(); ++dx)
            runs = runs_down(pic, x + dx, c);
        ASSERT_EQ(runs.size(), 1u) << "at x " << x;
        EXPECT_GT(runs[0].first, band[1].second) << "below the file's lane";
    }
    EXPECT_TRUE(runs_down(pic, x_of(10), fragment).empty()) << "nothing outside where the file is";

    draw(map_svg(tape_report{}, ""), dir);
}

TEST(Map, TimesReadAsMinutesAndSeconds)
{
    EXPECT_EQ(map_time(0), "00:00");
    EXPECT_EQ(map_time(59.6), "01:00");
    EXPECT_EQ(map_time(3245), "54:05");
    EXPECT_EQ(map_time(4520), "75:20");
    EXPECT_EQ(map_time(-3), "00:00");
}

// morvane-image map: the same picture, written as tap writes its .TAP.
TEST(Map, TheCommandWritesThePicture)
{
    scratch_dir dir;
    const std::string image = dir.file("image.tap"), out = dir.file("tape.svg");
    write_bytes(image, text_of(pulse_image(tape_waves(fixture("rl-bas.tap"), tape_format::fast, tape_layout{}))));
    const tool_result r = morvane_image("map " + image + " " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Wrote " + out + ": the map of 1 file, 00:02 of tape\n");
    const std::vector<std::uint8_t> written = read_file(out);
    EXPECT_EQ(text_of(written), map_svg(decode_tape(read_file(image)), image));
}

} // namespace
