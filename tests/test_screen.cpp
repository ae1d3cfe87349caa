// The Oric's screens drawn from bytes: a few cells of each colour and attribute, the
// two fixture screens, and `morvane-image screen` writing them as PNG from a capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page/file_bytes.h"
#include "png_picture.h"
#include "scratch_dir.h"
#include "screen/png.h"
#include "screen/screen.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

enum colour { black, red, green, yellow, blue, magenta, cyan, white };

int colour_at(const raster& r, int x, int y)
{
    const std::uint8_t* p = &r.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                                    static_cast<std::size_t>(x)) * 3];
    EXPECT_TRUE((p[0] == 0 || p[0] == 255) && (p[1] == 0 || p[1] == 255) && (p[2] == 0 || p[2] == 255));
    return (p[0] ? 1 : 0) | (p[1] ? 2 : 0) | (p[2] ? 4 : 0);
}

// The six pixels of one cell's pixel row, as colours.
std::vector<int> cell_line(const raster& r, int column, int y)
{
    std::vector<int> c;
    for (int x = 0; x < 6; ++x)
        c.push_back(colour_at(r, column * 6 + x, y));
    return c;
}

std::vector<int> six(int pixels, int ink, int paper)
{
    std::vector<int> c;
    for (int b = 5; b >= 0; --b)
        c.push_back(pixels >> b & 1 ? ink : paper);
    return c;
}

struct cell_case {
    int column;
    int pixels, ink, paper; // what its pixel row must show
};

TEST(Screen, HiresCellsShowEachAttributeAndInverse)
{
    std::vector<std::uint8_t> bytes(8000, 0x40); // six paper pixels each
    const std::uint8_t row0[] = {
        0x7F,        // all ink: white on black, as every row starts
        0x01,        // ink red, drawn as paper (black)
        0x6A,        // 101010 red on black
        0x12,        // paper green
        0x55,        // 010101 red on green
        0xC0,        // inverse of six paper pixels: green ^ 7 = magenta
        0xEA,        // inverse 101010: red ^ 7 cyan on magenta
        0x94,        // inverse attribute, paper blue: drawn yellow
        0x4C,        // 001100 red on blue
        0x0C,        // blink and double height: no change to the picture, drawn steady
        0x7F,        // all red
        0x1E,        // a video mode attribute: drawn as paper, nothing else changes
        0x7F,
    };
    std::copy(std::begin(row0), std::end(row0), bytes.begin());
    bytes[40] = 0x7F; // the next row starts again white on black
    const screen_memory memory{hires_base, bytes.data(), bytes.size()};
    ASSERT_EQ(screen_mode_of(memory), screen_mode::hires);
    EXPECT_EQ(screen_missing(memory, screen_mode::hires), "");
    const raster r = draw_screen(memory, screen_mode::hires);
    ASSERT_EQ(r.width, 240);
    ASSERT_EQ(r.height, 200);
    const cell_case cases[] = {
        {0, 0x3F, white, black}, {1, 0, red, black},   {2, 0x2A, red, black},    {3, 0, red, green},
        {4, 0x15, red, green},   {5, 0, red, magenta}, {6, 0x2A, cyan, magenta}, {7, 0, red, yellow},
        {8, 0x0C, red, blue},    {9, 0, red, blue},    {10, 0x3F, red, blue},    {11, 0, red, blue},
        {12, 0x3F, red, blue},   {13, 0, red, blue},
    };
    for (const cell_case& c : cases)
        EXPECT_EQ(cell_line(r, c.column, 0), six(c.pixels, c.ink, c.paper)) << "cell " << c.column;
    EXPECT_EQ(cell_line(r, 0, 1), six(0x3F, white, black)) << "row 1 starts afresh";
}

// A TEXT screen with its standard set at B400 and its alternate set at B800, one
// glyph each for 'A' (65).
struct text_screen {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0xBFE0 - standard_set, 0x10); // paper black
    std::uint8_t& at(std::uint32_t address) { return bytes[address - standard_set]; }
    screen_memory memory() const { return {standard_set, bytes.data(), bytes.size()}; }
};

const std::uint8_t glyph_a[8] = {0x0C, 0x12, 0x21, 0x21, 0x3F, 0x21, 0x21, 0x00};
const std::uint8_t glyph_alt[8] = {0x3F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3F};

TEST(Screen, TextCellsShowCharactersSetsAndAttributes)
{
    text_screen t;
    for (int k = 0; k < 8; ++k) {
        t.at(standard_set + 65 * 8 + static_cast<std::uint32_t>(k)) = glyph_a[k];
        t.at(alternate_set + 65 * 8 + static_cast<std::uint32_t>(k)) = glyph_alt[k];
    }
    const std::uint8_t row1[] = {
        65,         // A, white on black
        0x03,       // ink yellow
        0x11,       // paper red
        65,         // A, yellow on red
        65 | 0x80,  // inverse: blue on cyan
        0x09,       // alternate set
        65,         // its A
        0x0E,       // standard set, double height, blink (steady)
        65,         // row 1 is odd: the bottom half of A, each line twice
        0x94,       // inverse paper blue: drawn yellow
    };
    for (std::size_t k = 0; k < sizeof row1; ++k)
        t.at(text_base + 40 + static_cast<std::uint32_t>(k)) = row1[k];
    t.at(text_base + 80) = 65; // row 2 starts afresh: white on black, standard set
    const screen_memory memory = t.memory();
    ASSERT_EQ(screen_mode_of(memory), screen_mode::text);
    ASSERT_EQ(screen_missing(memory, screen_mode::text), "");
    const raster r = draw_screen(memory, screen_mode::text);
    ASSERT_EQ(r.width, 240);
    ASSERT_EQ(r.height, 224);
    for (int line = 0; line < 8; ++line) {
        const int y = 8 + line;
        const std::string at = " on line " + std::to_string(line);
        EXPECT_EQ(cell_line(r, 0, y), six(glyph_a[line], white, black)) << at;
        EXPECT_EQ(cell_line(r, 1, y), six(0, yellow, black)) << at;
        EXPECT_EQ(cell_line(r, 2, y), six(0, yellow, red)) << at;
        EXPECT_EQ(cell_line(r, 3, y), six(glyph_a[line], yellow, red)) << at;
        EXPECT_EQ(cell_line(r, 4, y), six(glyph_a[line], blue, cyan)) << at;
        EXPECT_EQ(cell_line(r, 6, y), six(glyph_alt[line], yellow, red)) << at;
        EXPECT_EQ(cell_line(r, 8, y), six(glyph_a[4 + line / 2], yellow, red)) << at;
        EXPECT_EQ(cell_line(r, 9, y), six(0, yellow, yellow)) << at;
        EXPECT_EQ(cell_line(r, 0, 16 + line), six(glyph_a[line], white, black)) << at << " of row 2";
    }
    // A glyph byte's cells: every A drawn from the standard set on its line 2.
    const std::vector<int> cells = cells_drawn_from(memory, screen_mode::text, standard_set + 65 * 8 + 2);
    EXPECT_EQ(cells, (std::vector<int>{40, 43, 44, 80}));
    EXPECT_EQ(cells_drawn_from(memory, screen_mode::text, text_base + 45), std::vector<int>{45});
}

TEST(Screen, TextNeedsTheCharacterSetItShows)
{
    std::vector<std::uint8_t> screen(0xBFE0 - text_base, 0x10);
    screen_memory memory{text_base, screen.data(), screen.size()};
    ASSERT_EQ(screen_mode_of(memory), screen_mode::text);
    EXPECT_EQ(screen_missing(memory, screen_mode::text), "") << "attributes alone need no character";
    screen[3 * 40 + 7] = 'Z';
    const std::string why = screen_missing(memory, screen_mode::text);
    EXPECT_NE(why.find("character 90 of the standard set (row 3, column 7)"), std::string::npos) << why;
    EXPECT_NE(why.find("B6D0-B6D7"), std::string::npos) << why;
    EXPECT_NE(why.find("no ROM's font"), std::string::npos) << why;

    std::vector<std::uint8_t> short_of_it(7999, 0x40);
    EXPECT_EQ(screen_mode_of({hires_base, short_of_it.data(), short_of_it.size()}), screen_mode::none);
}

TEST(Screen, MarksOutlineDoubtAndHatchWhatNeverCame)
{
    std::vector<std::uint8_t> bytes(8000, 0x40);
    const screen_memory memory{hires_base, bytes.data(), bytes.size()};
    raster r = scaled(draw_screen(memory, screen_mode::hires), 2);
    ASSERT_EQ(r.width, 480);
    ASSERT_EQ(r.height, 400);
    outline_cells(r, 2, screen_mode::hires, {10 * 40 + 5, 10 * 40 + 6});
    hatch_cells(r, 2, screen_mode::hires, {50 * 40});
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &r.rgb[(static_cast<std::size_t>(y) * 480 + static_cast<std::size_t>(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> outline(outline_rgb, outline_rgb + 3), hatch(hatch_rgb, hatch_rgb + 3), paper{0, 0, 0};
    // One box around both cells: x 60-83, y 20-21 in the scaled picture, its ring outside.
    EXPECT_EQ(pixel(59, 19), outline);
    EXPECT_EQ(pixel(84, 22), outline);
    EXPECT_EQ(pixel(71, 19), outline);
    EXPECT_EQ(pixel(71, 20), paper) << "the bytes inside stay visible";
    EXPECT_EQ(pixel(72, 22), outline) << "no ring between the two cells";
    EXPECT_EQ(pixel(0, 100), hatch);
    EXPECT_EQ(pixel(1, 100), paper);
}

// A fixture's file as it comes back from a clean capture.
found_file captured(const char* name, std::size_t file)
{
    const tape_report report = decode_tape(pulse_image(make_tape(fixture(name), tape_format::fast).waves));
    EXPECT_GT(report.files.size(), file);
    return report.files.size() > file ? report.files[file] : found_file{};
}

TEST(Screen, OrickongTitleIsHires)
{
    const found_file f = captured("orickong-en.tap", 1);
    const file_screen s = screen_of(f);
    ASSERT_EQ(s.mode, screen_mode::hires);
    ASSERT_EQ(s.why_not, "");
    const raster r = draw_screen(s.memory(), s.mode);
    // Each cell against its byte: a pixel byte's six pixels are its bits, ink where 1;
    // a cell's colours are then one of the eight, inverted by bit 7.
    int ink_cells = 0;
    std::vector<int> seen(8, 0);
    for (int y = 0; y < 200; ++y)
        for (int column = 0; column < 40; ++column) {
            const int byte = f.file.data[static_cast<std::size_t>(y * 40 + column)];
            const std::vector<int> line = cell_line(r, column, y);
            for (int c : line)
                ++seen[static_cast<std::size_t>(c)];
            if (!(byte & 0x40)) {
                EXPECT_EQ(std::count(line.begin(), line.end(), line[0]), 6) << "an attribute is paper alone";
                continue;
            }
            const int pixels = byte & 0x3F;
            if (pixels == 0 || pixels == 0x3F)
                continue;
            ++ink_cells;
            for (int x = 1; x < 6; ++x) // pixels with the same bit share a colour
                EXPECT_EQ(line[static_cast<std::size_t>(x)] == line[0],
                          (pixels >> (5 - x) & 1) == (pixels >> 5 & 1))
                    << "row " << y << " column " << column;
        }
    EXPECT_GT(ink_cells, 500);
    int colours = 0;
    for (int n : seen)
        colours += n > 0;
    EXPECT_EQ(colours, 2) << "a title in black and white";
}

TEST(Screen, LudoTitleIsTextDrawnFromItsOwnSet)
{
    const found_file f = captured("ludo-titl.tap", 0);
    const file_screen s = screen_of(f);
    ASSERT_EQ(s.mode, screen_mode::text);
    ASSERT_EQ(s.why_not, "");
    const screen_memory m = s.memory();
    const raster r = draw_screen(m, s.mode);
    // On a row that keeps the standard set at single height, every character cell is
    // its glyph from the file's own set: one colour where its bits are 1, another where 0.
    int checked = 0;
    for (int row = 0; row < 28; ++row) {
        bool plain = true;
        for (int column = 0; column < 40; ++column) {
            const int code = m.at(text_base + static_cast<std::uint32_t>(row * 40 + column)) & 0x7F;
            plain = plain && !(code > 8 && code < 16); // 8: the standard set, single height
        }
        for (int column = 0; column < 40 && plain; ++column) {
            const int code = m.at(text_base + static_cast<std::uint32_t>(row * 40 + column)) & 0x7F;
            if (code < 32)
                continue;
            int ink = -1, paper = -1;
            for (int line = 0; line < 8; ++line) {
                const int pixels = m.at(standard_set + static_cast<std::uint32_t>(code * 8 + line));
                const std::vector<int> drawn = cell_line(r, column, row * 8 + line);
                for (int x = 0; x < 6; ++x) {
                    int& want = pixels >> (5 - x) & 1 ? ink : paper;
                    if (want < 0)
                        want = drawn[static_cast<std::size_t>(x)];
                    EXPECT_EQ(drawn[static_cast<std::size_t>(x)], want) << "row " << row << " column " << column;
                }
            }
            EXPECT_NE(ink, paper);
            checked += ink >= 0 && paper >= 0;
        }
    }
    EXPECT_GT(checked, 20);
    // Without its character set, the same screen is not drawn.
    std::vector<std::uint8_t> screen_only(s.bytes.end() - (0xBFE0 - text_base), s.bytes.end());
    EXPECT_NE(screen_missing({text_base, screen_only.data(), screen_only.size()}, screen_mode::text), "");
}

// `screen` from a capture: the PNG is the picture drawn from the fixture's own bytes,
// at the scale asked; a file that is no screen is refused with the reason.
TEST(ScreenCommand, WritesTheFixtureScreensAsPng)
{
    scratch_dir dir;
    const std::string image = dir.file("image.tap");
    const std::vector<tap_file> files = collection({"orickong-en.tap", "ludo-titl.tap"});
    ASSERT_TRUE(write_file(image, text_of(pulse_image(make_tape(files, tape_format::fast).waves))));
    struct command_case {
        int file, scale;
        std::size_t fixture_file;
        int width, height;
    };
    for (const command_case& c : {command_case{2, 1, 1, 240, 200}, command_case{2, 2, 1, 480, 400},
                                  command_case{4, 3, 3, 720, 672}}) {
        const std::string out = dir.file("screen.png");
        const tool_result r = morvane_image("screen " + image + " " + std::to_string(c.file) + " " + out +
                                            " --scale " + std::to_string(c.scale));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Wrote " + out), std::string::npos) << r.out;
        picture pic;
        std::string why;
        ASSERT_TRUE(read_png(out, pic, why)) << why;
        ASSERT_EQ(pic.width, c.width);
        ASSERT_EQ(pic.height, c.height);
        const tap_file& t = files[c.fixture_file];
        const screen_memory m{t.start(), t.data.data(), t.data.size()};
        const raster want = draw_screen(m, screen_mode_of(m));
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) {
                const std::uint8_t* p = &want.rgb[(static_cast<std::size_t>(y / c.scale) * 240 +
                                                   static_cast<std::size_t>(x / c.scale)) * 3];
                ASSERT_TRUE(pic.is(x, y, {p[0], p[1], p[2]})) << "file " << c.file << " at " << x << "," << y;
            }
    }
    const std::string kept = dir.file("kept.png");
    ASSERT_TRUE(write_file(kept, "as it was"));
    const tool_result loader = morvane_image("screen " + image + " 1 " + kept);
    EXPECT_EQ(loader.status, 2);
    EXPECT_NE(loader.out.find("is no picture: it is no screen"), std::string::npos) << loader.out;
    EXPECT_EQ(text_of(read_file(kept)), "as it was");
    for (const char* bad : {"0", "5", "x", "+1"}) {
        const tool_result r = morvane_image("screen " + image + " " + bad + " " + kept);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.out.find("1 to 4"), std::string::npos) << r.out;
    }
    for (const char* bad : {"0", "17", "2.5", ""}) {
        const tool_result r = morvane_image("screen " + image + " 2 " + kept + " --scale=" + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.out.find("--scale takes a whole number from 1 to 16"), std::string::npos) << r.out;
    }
    EXPECT_EQ(morvane_image("map " + image + " " + dir.file("m.svg") + " --scale 2").status, 2);
}

} // namespace
