// The page of a tape: what it says, its pictures drawn from the files' bytes and marked
// where they are damaged, everything from the tape escaped, and its size on a worn
// hour of tape; then the page as a real browser (headless Chromium) shows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "page/file_bytes.h"
#include "page/page_html.h"
#include "png_picture.h"
#include "scratch_dir.h"
#include "screen/screen.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

// Gathers six bits per digit and puts out a byte as soon as eight are there, stopping at the first
// character that is no digit. For "TWFu" the digits are 19, 22, 5, 46: after the second, v is 19
// << 6 | 22 = 1238 with 12 bits held, so 1238 >> 4 = 77, "M", goes out and 4 bits wait for the
// next digit.
std::string base64_decoded(const std::string& text)
{
    std::string out;
    std::uint32_t v = 0;
    int bits = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        // strchr also matches the string's own terminating zero, so a zero byte in the text would
        // pass for digit 64; hence its separate test.
        if (c == '=' || at == nullptr || c == '\0')
            break;
        // v is never cleared. At most 12 of its bits are still wanted at a time, and the older
        // ones shift out of the top, which is well defined for an unsigned type.
        v = v << 6 | static_cast<std::uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The mask drops the bits above this byte, which have already gone out.
            out += static_cast<char>(v >> bits & 0xFF);
        }
    }
    return out;
}

// The PNGs embedded in the page, in order.
std::vector<picture> embedded_pictures(const std::string& html)
{
    std::vector<picture> pictures;
    const std::string lead = "src=\"data:image/png;base64,";
    for (std::size_t at = html.find(lead); at != std::string::npos; at = html.find(lead, at + 1)) {
        // Base64 has no quote among its digits, so the first quote after the lead closes the
        // attribute.
        const std::size_t from = at + lead.size(), to = html.find('"', from);
        const std::string png = base64_decoded(html.substr(from, to - from));
        picture pic;
        std::string why;
        // The ASSERT macros return without a value and cannot stand in a function that returns
        // one, so a picture that fails to read is recorded as a failure and still pushed. The
        // count the callers check is then the number of pictures in the page, read or not.
        EXPECT_TRUE(read_png("the page's picture", pic, why, &png)) << why;
        pictures.push_back(pic);
    }
    return pictures;
}

// Compares want with the part of pic whose top left corner is x0, y0. Whatever pic holds outside
// that part is not looked at, which is what lets shows_picture use this on a whole screenshot.
bool same_as_drawn(const picture& pic, const raster& want, int x0 = 0, int y0 = 0)
{
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            // Pixels lie row after row, three bytes each: in a raster 480 wide, pixel x 5, y 2
            // starts at byte (2 * 480 + 5) * 3 = 2895.
            const std::uint8_t* p = &want.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(want.width) +
                                               static_cast<std::size_t>(x)) * 3];
            if (!pic.is(x0 + x, y0 + y, {p[0], p[1], p[2]}))
                return false;
        }
    return true;
}

// Writes the tape's waves as a pulse image into the scratch folder and gives back its path, ready
// to paste into a command. The path comes back even if the write failed; the failure is recorded
// by then.
std::string capture_of(const wave_tape& t, const scratch_dir& dir, const char* name)
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_file(path, text_of(pulse_image(t.waves))));
    return path;
}

TEST(Page, ACleanTapeSaysSoAndShowsItsTitleScreen)
{
    scratch_dir dir;
    const std::string image = capture_of(make_tape(fixture("orickong-en.tap"), tape_format::fast), dir, "kong.tap");
    const std::string out = dir.file("kong.html");
    const tool_result r = morvane_image("page " + image + " " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Wrote " + out + ": the page of 3 files, 05:14 of tape: every file whole"), std::string::npos)
        << r.out;
    const std::string html = text_of(read_file(out));
    // rfind from position 0 can match only at position 0, so this asks whether the page begins
    // with the doctype.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("05:14 of tape, 3 files, 46585 data bytes: every file whole; 0 bytes in doubt."),
              std::string::npos);
    EXPECT_NE(html.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << "the map inline";
    // An XML declaration belongs only at the very start of an XML document, so the map has to drop
    // it when it is set inside HTML.
    EXPECT_EQ(html.find("<?xml"), std::string::npos);
    // "https:" does not contain "http:", so the two counts do not overlap, and the single "http:"
    // allowed is the xmlns checked above.
    for (const char* outside : {"http:", "https:", "<script", "<link", "url("})
        EXPECT_EQ(count_of(html, outside), std::string(outside) == "http:" ? 1u : 0u)
            << outside << ": nothing from outside (the SVG namespace is its one http:)";
    // A capture named as OUT is kept: the names were most likely swapped.
    const std::string other = capture_of(make_tape(fixture("rl-bas.tap"), tape_format::fast), dir, "other.tap");
    // The last argument is the output, so here an existing capture stands where the page would be
    // written. Status 2 means refused, as against 1 for a page written about a damaged tape.
    const tool_result kept = morvane_image("page " + image + " " + other);
    EXPECT_EQ(kept.status, 2);
    EXPECT_NE(kept.out.find("page would replace it with a page, so it was left as it was"), std::string::npos) << kept.out;
    const std::vector<picture> pictures = embedded_pictures(html);
    ASSERT_EQ(pictures.size(), 1u) << "the HIRES title alone is a screen";
    const std::vector<tap_file> kong = fixture("orickong-en.tap");
    const tap_file& title = kong[1];
    // m is given a pointer into the title's bytes, so kong has to live until the drawing is done.
    const screen_memory m{title.start(), title.data.data(), title.data.size()};
    // The page shows each screen pixel as 2 x 2, so the expected drawing is scaled by 2 before the
    // comparison.
    EXPECT_TRUE(same_as_drawn(pictures[0], scaled(draw_screen(m, screen_mode::hires), 2)));
}

TEST(Page, DamageIsMarkedInHexAndOnThePicture)
{
    wave_tape t = make_tape(fixture("orickong-en.tap"), tape_format::fast);
    // A parity failure in the HIRES title's data byte 1000: row 25, column 0 of the screen.
    flip_wave(t, t.wave_of(t.marks[1].data, 1000, 3));
    // Decoded here and handed straight to page_html, without the program: the report can then
    // supply the expected values, and the tape's name can hold angle brackets without a file of
    // that name.
    const tape_report report = decode_tape(pulse_image(t.waves));
    ASSERT_EQ(report.files.size(), 3u);
    const found_file& f = report.files[1];
    // The page counts bytes from the start of the file as a .TAP holds it, header included, while
    // the damage was placed by data byte; the offset of the data turns one into the other.
    const long byte = tap_data_offset(f.file) + 1000;
    const std::string html = page_html({"worn <copy>.tap", report, ""});
    EXPECT_NE(html.find("1 file damaged; 1 byte in doubt."), std::string::npos);
    EXPECT_NE(html.find("<title>Tape page of worn &lt;copy&gt;.tap</title>"), std::string::npos);
    const std::string marked = "<span class=\"d\" title=\"file byte " + std::to_string(byte) + ", in doubt, parity failure at ";
    const std::size_t at = html.find(marked);
    ASSERT_NE(at, std::string::npos) << "the byte marked in the hex view";
    char value[8];
    std::snprintf(value, sizeof value, "\">%02X<", f.file.data[1000]);
    // The first "> after the mark closes the span's tag, and value begins with the same two
    // characters. Equal positions therefore mean the value stands directly in the marked span, not
    // in some later byte that happens to have the same value.
    EXPECT_EQ(html.find(value, at), html.find("\">", at)) << "with its value as decoded";
    EXPECT_NE(html.find("<td>parity failure</td><td>" + std::to_string(byte) + "</td>"), std::string::npos);

    const std::vector<picture> pictures = embedded_pictures(html);
    ASSERT_EQ(pictures.size(), 1u);
    // Where the box comes from: a screen row is 40 bytes, so byte 1000 is row 25, column 0. A byte
    // is 6 pixels wide, doubled to 12, giving x 0-11, and row 25 doubled gives y 50-51. The
    // outline is then at y 49, x 12 and y 52.
    const rgb outline{outline_rgb[0], outline_rgb[1], outline_rgb[2]};
    // The cell's box, x 0-11 and y 50-51 at 2 x 2, outlined just outside it.
    EXPECT_TRUE(pictures[0].is(5, 49, outline));
    EXPECT_TRUE(pictures[0].is(12, 50, outline));
    EXPECT_TRUE(pictures[0].is(5, 52, outline));
    // Two rows above the outline's top edge, so a thicker outline or a larger filled area would be
    // caught.
    EXPECT_FALSE(pictures[0].is(5, 47, outline));
}

TEST(Page, WhatComesFromTheTapeIsEscaped)
{
    tap_file f = fixture("rl-bas.tap")[0];
    // One character for each way of escaping. The quote and the control byte come out as \x22 and
    // \x01, the report's own notation; the angle brackets, ampersand and apostrophe come out as
    // HTML entities.
    f.name = "<b>&\"x'\x01";
    // The name travels through the waves and the decoder, so what reaches the page is what was
    // read from a tape.
    const tape_report report = decode_tape(pulse_image(make_tape({f}, tape_format::fast).waves));
    ASSERT_EQ(report.files.size(), 1u);
    const std::string html = page_html({"<img src=x>", report, ""});
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x>"), std::string::npos);
    EXPECT_NE(html.find("<h2>File 1: \"&lt;b&gt;&amp;\\x22x&apos;\\x01\"</h2>"), std::string::npos) << "as the report shows it";
    EXPECT_NE(html.find("<h1>&lt;img src=x&gt;</h1>"), std::string::npos);
}

// Two passes of one tape, each with a parity failure in the HIRES title: where they
// fall on different bytes, each is mended from the other pass and the page says which;
// where both fall on one byte, it stays in doubt, outlined on the picture.
TEST(Page, PassesMergedSayWhichPassEachByteCameFrom)
{
    scratch_dir dir;
    struct merge_case {
        std::size_t first, second; // the damaged data byte in each pass
        // The program's exit status: 0 when every byte was settled, 1 when some stay in doubt.
        int status;
        const char* summary;
    };
    // Two bytes are damaged in the first case, yet only one run counts as mended: pass 1 is the
    // base, so its bad byte 1000 is taken from pass 2, while byte 2000, bad only in pass 2, is
    // already sound in the base.
    for (const merge_case& c : {merge_case{1000, 2000, 0, "every file whole; 0 bytes in doubt; 1 run mended"},
                                merge_case{1000, 1000, 1, "1 file damaged; 1 byte in doubt; 0 runs mended"}}) {
        // Each path is added with a space before it, so the string can follow "page" directly. Its
        // being empty also tells the first pass from the second.
        std::string images;
        for (const std::size_t damaged : {c.first, c.second}) {
            wave_tape t = make_tape(fixture("orickong-en.tap"), tape_format::fast);
            // The damage is done before the extra waves go in front, because the insertion moves
            // every wave 16 places on while t.marks stays as it was.
            flip_wave(t, t.wave_of(t.marks[1].data, damaged, 5));
            const bool second = !images.empty();
            if (second) // begun a moment earlier: another capture, not a copy of the first
                t.waves.insert(t.waves.begin(), 16, 1);
            images += " " + capture_of(t, dir, second ? "b.tap" : "a.tap");
        }
        // Both cases use the same folder, so the second writes over the captures and the page of
        // the first. An earlier page may be replaced, unlike a capture.
        const std::string out = dir.file("merged.html");
        const tool_result r = morvane_image("page" + images + " " + out);
        ASSERT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find("the page of 3 files merged from 2 passes"), std::string::npos) << r.out;
        const std::string html = text_of(read_file(out));
        EXPECT_NE(html.find(c.summary), std::string::npos) << c.first << " " << c.second;
        // Taken from the undamaged fixture, since the flipped wave changes a data byte and not
        // where the data begins.
        const long offset = tap_data_offset(fixture("orickong-en.tap")[1]);
        const std::string first = std::to_string(offset + static_cast<long>(c.first));
        const std::vector<picture> pictures = embedded_pictures(html);
        ASSERT_EQ(pictures.size(), 1u);
        const rgb outline{outline_rgb[0], outline_rgb[1], outline_rgb[2]};
        if (c.status == 0) {
            EXPECT_NE(html.find("<h4>File bytes " + first + ": mended from pass 2 (" + dir.file("b.tap") + ")</h4>"),
                      std::string::npos);
            EXPECT_NE(html.find("title=\"file byte " + first + ", mended, from pass 2\""), std::string::npos);
            EXPECT_NE(html.find("found in passes 1, 2; laid out from pass 1 ("), std::string::npos)
                << "pass 2's byte in doubt is its base's, sound";
            // The same point that is outlined when byte 1000 is in doubt.
            EXPECT_FALSE(pictures[0].is(5, 49, outline)) << "nothing in doubt on the picture";
        } else {
            // The first "in doubt" is the byte's state, the second begins the reason, in the place
            // where a single pass has its parity failure.
            EXPECT_NE(html.find("title=\"file byte " + first + ", in doubt, in doubt: no pass read it sound\""),
                      std::string::npos);
            EXPECT_TRUE(pictures[0].is(5, 49, outline));
        }
    }
}

// A folder: its captures and recordings each in a section behind a table, linked; its other files
// named and skipped; its subfolders left alone; progress said; nothing written for a
// folder with no tape.
TEST(Page, AFolderGivesOneSectionATape)
{
    scratch_dir dir;
    const std::string folder = dir.file("box");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/side b").c_str(), 0755), 0);
    wave_tape worn = make_tape(fixture("orickong-en.tap"), tape_format::fast);
    flip_wave(worn, worn.wave_of(worn.marks[1].data, 1000, 3));
    // The name tries two things at once: the space needs quoting in the shell, and the angle
    // brackets need escaping in the table.
    ASSERT_TRUE(write_file(folder + "/a <clean>.tap", text_of(pulse_image(make_tape(fixture("rl-bas.tap"), tape_format::fast).waves))));
    ASSERT_TRUE(write_file(folder + "/b worn.tap", text_of(pulse_image(worn.waves))));
    ASSERT_TRUE(write_file(folder + "/side b/c.tap", text_of(pulse_image(worn.waves))));
    // This file ends in .tap just as the captures do, so it can only be told from them by its
    // content.
    ASSERT_TRUE(write_file(folder + "/game.tap", text_of(tap_bytes(fixture("rl-bas.tap")))));
    ASSERT_TRUE(write_file(folder + "/notes.txt", "what is on the box\n"));
    ASSERT_TRUE(write_file(folder + "/.hidden.tap", text_of(pulse_image(worn.waves))));
    // Opening a pipe to read waits until something writes to it, so the program has to look at the
    // file's type first or this test would hang.
    ASSERT_EQ(mkfifo((folder + "/a pipe").c_str(), 0644), 0);
    const tool_result wav = run_command(std::string(MAKE_WAV_PROGRAM) + " " + FIXTURES_DIR + "/rl-bin.tap '" + folder +
                                        "/c recorded.wav' s16 44100 2>&1");
    ASSERT_EQ(wav.status, 0) << wav.out;
    const std::string out = dir.file("box.html");
    // Run through run_command to put quotes round the folder, with the error stream joined in so
    // that the progress and skip messages can be searched.
    const tool_result r = run_command(std::string(MORVANE_IMAGE_PROGRAM) + " page '" + folder + "' " + out + " 2>&1");
    ASSERT_EQ(r.status, 1) << r.out;
    // The six are the two captures, the recording, game.tap, notes.txt and the pipe; the hidden
    // file and the subfolder are not counted. Three of them become tapes and three are skipped.
    for (const char* said : {"1 of 6 files read", "6 of 6 files read", "skipped game.tap: an Oric .TAP",
                             "skipped notes.txt: no capture", "skipped a pipe: not a regular file",
                             "the page of 3 tapes (1 damaged), 3 files skipped"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << " in:\n" << r.out;
    const std::string html = text_of(read_file(out));
    EXPECT_NE(html.find("<tr><td><a href=\"#tape-1\">a &lt;clean&gt;.tap</a></td><td>00:02</td><td>1</td><td "
                        "class=\"whole\">every file whole</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"#tape-2\">b worn.tap</a></td><td>05:14</td><td>3</td><td class=\"damaged-file\">1 file "
                        "damaged</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<section class=\"tape\" id=\"tape-1\">"), std::string::npos);
    EXPECT_NE(html.find("<section class=\"tape\" id=\"tape-2\">"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"#tape-3\">c recorded.wav</a>"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"source\">Recording: 44100 Hz, mono, "), std::string::npos) << "what it was read as";
    EXPECT_EQ(html.find("id=\"tape-4\""), std::string::npos) << "the subfolder's tape and the hidden one are not read";
    // The HIRES title of the worn tape; the other two tapes hold no screen.
    EXPECT_EQ(embedded_pictures(html).size(), 1u);

    const std::string empty = dir.file("empty");
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    const tool_result none = morvane_image("page " + empty + " " + dir.file("none.html"));
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.out.find("no capture and no sound recording in " + empty + ", so no page"), std::string::npos)
        << none.out;
    // access gives 0 when the path exists, so anything else shows that no page was left behind.
    EXPECT_NE(access(dir.file("none.html").c_str(), F_OK), 0);
}

// A worn 45-minute tape, as the README makes it: thousands of spots, a page that stays
// small, hex views for the first spots of each file and every spot listed.
TEST(Page, AWornHourOfTapeStaysReadableAndSmall)
{
    scratch_dir dir;
    const std::string image = dir.file("worn.tap"), out = dir.file("worn.html");
    const tool_result made = run_command(std::string(WORN_TAPE_PROGRAM) + " " + FIXTURES_DIR + " 45 1 " + image + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    const tool_result r = morvane_image("page " + image + " " + out);
    ASSERT_EQ(r.status, 1) << r.out;
    const std::string html = text_of(read_file(out));
    // 5 << 20 is 5,242,880 bytes.
    EXPECT_LT(html.size(), 5u << 20);
    // The same image decoded here gives the expected counts, so they follow the worn tape and the
    // limits in the page's code and are not fixed numbers.
    const tape_report report = decode_tape(read_file(image));
    std::size_t spots = 0, views = 0;
    for (const found_file& f : report.files) {
        spots += f.damages.size();
        // Each file adds its spots up to the limit: a file with fewer adds them all, one with more
        // adds just the limit.
        views += std::min(f.damages.size(), hex_views_per_file);
    }
    // Guards the test itself: on a tape with little damage the size and the counts would prove
    // nothing.
    EXPECT_GT(spots, 1000u);
    // And the first runs of bytes outside the files, with their bytes.
    std::size_t outside = 0;
    for (const stray& s : report.strays)
        outside += !s.first_bytes.empty();
    // Here the limit holds once for the whole tape, not per file, and only runs that kept some
    // bytes have anything to show.
    views += std::min(outside, hex_views_per_file);
    EXPECT_EQ(count_of(html, "<div class=\"hex\">"), views);
    std::size_t rows = 0;
    // A damage row is known by its first cell, the name of its kind, so adding up over the kinds
    // gives all rows. This needs the names to differ, or rows would be counted twice.
    for (std::size_t k = 0; k < damage_kinds; ++k)
        rows += count_of(html, "<tr><td>" + std::string(damage_classes[k].name) + "</td>");
    EXPECT_EQ(rows, spots) << "every spot listed";
    EXPECT_NE(html.find(tape_status_words(report)), std::string::npos);
}

// Headless Chromium, as Debian packages it; --no-sandbox only as root, where it
// refuses to start without it.
std::string chromium(const std::string& args, const scratch_dir& dir)
{
    // The scale factor of 1 makes one page pixel one screenshot pixel, which the exact comparison
    // in shows_picture needs. The profile goes into the scratch folder, apart from any the user
    // has, and the time limit ends a browser that hangs.
    std::string command = "timeout 90 " + std::string(CHROMIUM) +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
                          "--disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1 "
                          "--user-data-dir=" + dir.file("profile");
    if (geteuid() == 0)
        command += " --no-sandbox";
    return command + " " + args;
}

// What the browser made of a page: its DOM as text and a screenshot.
struct browsed {
    std::string dom;
    picture shot;
};

// Runs the browser up to three times: to see that it starts, for the DOM, and for the screenshot.
// The page's path is pasted into both a shell command and a file URL, so it must be absolute and
// free of spaces and special characters.
browsed browse(const std::string& page, int height, const scratch_dir& dir)
{
    browsed b;
    const tool_result version = run_command(chromium("--version", dir) + " 2>&1");
    if (version.status != 0) {
        ADD_FAILURE() << "chromium cannot start (" << CHROMIUM << "; ./dev deps installs the package chromium): "
                      << version.out;
        // The empty DOM is the sign to the callers, which stop on it before looking at the
        // screenshot.
        return b;
    }
    // The browser's log messages go to the error stream; they are dropped here because the output
    // is taken as the DOM itself.
    const tool_result dom = run_command(chromium("--dump-dom file://" + page, dir) + " 2>/dev/null");
    EXPECT_EQ(dom.status, 0) << "chromium --dump-dom failed";
    b.dom = dom.out;
    const std::string shot = page + ".png";
    // The screenshot covers the window only, so height has to be enough for the screens being
    // looked for; what lies below it is cut off.
    const tool_result shown = run_command(
        chromium("--window-size=1000," + std::to_string(height) + " --screenshot=" + shot + " file://" + page, dir) +
        " 2>&1");
    EXPECT_EQ(shown.status, 0) << shown.out;
    std::string why;
    EXPECT_TRUE(read_png(shot, b.shot, why)) << why;
    return b;
}

// The element's text in the DOM, from the element with this id to its first tag inside.
std::string text_by_id(const std::string& dom, const std::string& id)
{
    // The lead includes the end of the tag, so id has to be the element's last attribute.
    const std::string lead = "id=\"" + id + "\">";
    const std::size_t at = dom.find(lead);
    // A text naming the missing element comes back, so the caller's comparison fails with the
    // cause in its message.
    if (at == std::string::npos)
        return "(no element " + id + ")";
    const std::size_t from = at + lead.size();
    return dom.substr(from, dom.find('<', from) - from);
}

// Where the picture stands in the screenshot, found by its first two rows, then whole.
bool shows_picture(const picture& shot, const raster& want)
{
    // Two rows of three bytes a pixel are width * 6 bytes, 2880 for a width of 480; want must have
    // at least two rows.
    const raster top{want.width, 2, {want.rgb.begin(), want.rgb.begin() + want.width * 6}};
    // Only places where want fits entirely are tried, so a screenshot smaller than the picture
    // gives false.
    for (int y = 0; y + want.height <= shot.height; ++y)
        for (int x = 0; x + want.width <= shot.width; ++x)
            if (same_as_drawn(shot, top, x, y) && same_as_drawn(shot, want, x, y))
                return true;
    return false;
}

raster fixture_screen(const char* name, std::size_t file)
{
    const std::vector<tap_file> files = fixture(name);
    // at() throws on an index past the last file, which fails the test at once. The files must
    // outlive m, which is given a pointer into their bytes.
    const tap_file& t = files.at(file);
    const screen_memory m{t.start(), t.data.data(), t.data.size()};
    // The mode is worked out from the memory itself, so one function serves both fixtures.
    return scaled(draw_screen(m, screen_mode_of(m)), 2);
}

// One tape, each of the two fixture screens: the summary as the DOM holds it, and the
// picture pixel for pixel in the screenshot at its size, 480 x 400 or 480 x 448.
TEST(PageInABrowser, ShowsTheSummaryAndTheScreen)
{
    struct browser_case {
        // Inside the struct this name hides the function fixture; in the test's body the function
        // is meant again, as in fixture(c.fixture).
        const char* fixture;
        std::size_t screen_file;
        const char* summary;
    };
    for (const browser_case& c :
         {browser_case{"orickong-en.tap", 1, "05:14 of tape, 3 files, 46585 data bytes: every file whole; 0 bytes in doubt."},
          browser_case{"ludo-titl.tap", 0, "00:20 of tape, 1 file, 2784 data bytes: every file whole; 0 bytes in doubt."}}) {
        scratch_dir dir;
        const std::string image = capture_of(make_tape(fixture(c.fixture), tape_format::fast), dir, "tape.tap");
        const std::string page = dir.file("tape.html");
        ASSERT_EQ(morvane_image("page " + image + " " + page).status, 0);
        const browsed b = browse(page, 2200, dir);
        // Stops here if the browser did not start, since there is then no screenshot to search.
        ASSERT_FALSE(b.dom.empty());
        EXPECT_EQ(text_by_id(b.dom, "tape-1-summary"), c.summary);
        const raster want = fixture_screen(c.fixture, c.screen_file);
        EXPECT_TRUE(shows_picture(b.shot, want))
            << c.fixture << ": its screen, " << want.width << " x " << want.height << ", pixel for pixel";
    }
}

// A folder's page: the table of its tapes as the DOM holds it, each linked, and both
// screens in the screenshot.
TEST(PageInABrowser, ShowsAFolderOfTapes)
{
    scratch_dir dir;
    const std::string folder = dir.file("box");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The names are in alphabetical order, so kong.tap is expected as tape-1 and ludo.tap as
    // tape-2.
    ASSERT_TRUE(write_file(folder + "/kong.tap", text_of(pulse_image(make_tape(fixture("orickong-en.tap"), tape_format::fast).waves))));
    ASSERT_TRUE(write_file(folder + "/ludo.tap", text_of(pulse_image(make_tape(fixture("ludo-titl.tap"), tape_format::fast).waves))));
    const std::string page = dir.file("box.html");
    ASSERT_EQ(morvane_image("page " + folder + " " + page).status, 0);
    // Taller than for one tape, since the second tape's screen stands below the table and the
    // whole first section.
    const browsed b = browse(page, 5000, dir);
    ASSERT_FALSE(b.dom.empty());
    EXPECT_NE(b.dom.find("<tr><td><a href=\"#tape-1\">kong.tap</a></td><td>05:14</td><td>3</td>"), std::string::npos);
    EXPECT_NE(b.dom.find("<tr><td><a href=\"#tape-2\">ludo.tap</a></td><td>00:20</td><td>1</td>"), std::string::npos);
    EXPECT_EQ(text_by_id(b.dom, "tape-2-summary"), "00:20 of tape, 1 file, 2784 data bytes: every file whole; 0 bytes in doubt.");
    EXPECT_TRUE(shows_picture(b.shot, fixture_screen("orickong-en.tap", 1)));
    EXPECT_TRUE(shows_picture(b.shot, fixture_screen("ludo-titl.tap", 0)));
}

} // namespace
