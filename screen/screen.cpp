// The ULA's drawing, a cell at a time: serial attributes that hold to the end of their
// row, a character set for TEXT, six pixels a byte for HIRES.
#include "screen/screen.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t hires_end = 0xBF3F, text_end = 0xBFDF;

// Colours 0-7: black, red, green, yellow, blue, magenta, cyan, white.
void put(raster& picture, int x, int y, int colour)
{
    std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                    static_cast<std::size_t>(x)) * 3];
    p[0] = colour & 1 ? 0xFF : 0;
    p[1] = colour & 2 ? 0xFF : 0;
    p[2] = colour & 4 ? 0xFF : 0;
}

// What a row's serial attributes have set so far; every row starts afresh.
struct row_state {
    int ink = 7, paper = 0;
    bool alternate = false, double_height = false; // blink (bit 2) is drawn steady
};

void apply_attribute(row_state& s, int code)
{
    if (code < 8)
        s.ink = code;
    else if (code < 16) {
        s.alternate = code & 1;
        s.double_height = code & 2;
    } else if (code < 24)
        s.paper = code - 16;
    // 24-31 choose the video mode of the frames after: this picture is the file's mode.
}

// Six pixels from bits 5..0 (bit 5 leftmost), bit 7 of the cell inverting both colours.
void put_cell_line(raster& picture, int x, int y, int pixels, const row_state& s, bool inverse)
{
    const int flip = inverse ? 7 : 0;
    for (int i = 0; i < 6; ++i)
        put(picture, x + i, y, (pixels >> (5 - i) & 1 ? s.ink : s.paper) ^ flip);
}

// The glyph byte a TEXT cell draws on its pixel row `line` (0-7): in double height, an
// even row shows its character's top half and an odd row its bottom half, each line twice.
std::uint32_t glyph_address(const row_state& s, int character, int row, int line)
{
    const int glyph_line = s.double_height ? ((row & 1) * 8 + line) >> 1 : line;
    return (s.alternate ? alternate_set : standard_set) + static_cast<std::uint32_t>(character) * 8 +
           static_cast<std::uint32_t>(glyph_line);
}

// Walks a TEXT screen cell by cell with each row's attributes; `cell` is told the
// cell's row, column, byte and the row's state as it stands for that cell.
template <typename F>
void walk_text(const screen_memory& memory, F cell)
{
    for (int row = 0; row < text_rows; ++row) {
        row_state s;
        for (int column = 0; column < screen_columns; ++column) {
            const int byte = memory.at(text_base + static_cast<std::uint32_t>(row * screen_columns + column));
            if ((byte & 0x7F) < 32)
                apply_attribute(s, byte & 0x7F);
            cell(row, column, byte, s);
        }
    }
}

bool holds_range(const screen_memory& memory, std::uint32_t first, std::uint32_t last)
{
    return memory.holds(first) && memory.holds(last);
}

} // namespace

screen_mode screen_mode_of(const screen_memory& memory)
{
    if (holds_range(memory, hires_base, hires_end))
        return screen_mode::hires;
    if (holds_range(memory, text_base, text_end))
        return screen_mode::text;
    return screen_mode::none;
}

const char* screen_mode_name(screen_mode mode)
{
    return mode == screen_mode::hires ? "HIRES" : mode == screen_mode::text ? "TEXT" : "no screen";
}

int screen_height(screen_mode mode)
{
    return mode == screen_mode::hires ? hires_rows : mode == screen_mode::text ? text_rows * 8 : 0;
}

std::string screen_missing(const screen_memory& memory, screen_mode mode)
{
    if (mode == screen_mode::none)
        return "it is no screen: a HIRES screen fills A000-BF3F, a TEXT screen BB80-BFDF";
    if (mode == screen_mode::hires)
        return "";
    std::string why;
    walk_text(memory, [&](int row, int column, int byte, const row_state& s) {
        if (!why.empty() || (byte & 0x7F) < 32)
            return;
        for (int line = 0; line < 8; ++line) {
            const std::uint32_t at = glyph_address(s, byte & 0x7F, row, line);
            if (memory.holds(at))
                continue;
            char text[256];
            std::snprintf(text, sizeof text,
                          "its TEXT screen shows character %d of the %s set (row %d, column %d), whose pattern at "
                          "%04X-%04X the file does not hold, and no ROM's font is copied",
                          byte & 0x7F, s.alternate ? "alternate" : "standard", row, column,
                          static_cast<unsigned>(at - at % 8), static_cast<unsigned>(at - at % 8 + 7));
            why = text;
            return;
        }
    });
    return why;
}

raster draw_screen(const screen_memory& memory, screen_mode mode)
{
    raster picture;
    picture.width = screen_width;
    picture.height = screen_height(mode);
    picture.rgb.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3, 0);
    if (mode == screen_mode::hires) {
        for (int y = 0; y < hires_rows; ++y) {
            row_state s;
            for (int column = 0; column < screen_columns; ++column) {
                const int byte = memory.at(hires_base + static_cast<std::uint32_t>(y * screen_columns + column));
                const bool inverse = byte & 0x80;
                if (byte & 0x40) {
                    put_cell_line(picture, column * 6, y, byte & 0x3F, s, inverse);
                } else {
                    apply_attribute(s, byte & 0x1F); // bit 6 clear: an attribute, its five low bits
                    put_cell_line(picture, column * 6, y, 0, s, inverse);
                }
            }
        }
    } else if (mode == screen_mode::text) {
        walk_text(memory, [&](int row, int column, int byte, const row_state& s) {
            const bool inverse = byte & 0x80, attribute = (byte & 0x7F) < 32;
            for (int line = 0; line < 8; ++line) {
                const int pixels = attribute ? 0 : memory.at(glyph_address(s, byte & 0x7F, row, line));
                put_cell_line(picture, column * 6, row * 8 + line, pixels, s, inverse);
            }
        });
    }
    return picture;
}

std::vector<int> cells_drawn_from(const screen_memory& memory, screen_mode mode, std::uint32_t address)
{
    std::vector<int> cells;
    if (mode == screen_mode::hires) {
        if (address >= hires_base && address <= hires_end)
            cells.push_back(static_cast<int>(address - hires_base));
        return cells;
    }
    if (mode != screen_mode::text)
        return cells;
    if (address >= text_base && address <= text_end)
        return {static_cast<int>(address - text_base)};
    walk_text(memory, [&](int row, int column, int byte, const row_state& s) {
        if ((byte & 0x7F) < 32)
            return;
        for (int line = 0; line < 8; ++line)
            if (glyph_address(s, byte & 0x7F, row, line) == address) {
                cells.push_back(row * screen_columns + column);
                return;
            }
    });
    return cells;
}

raster scaled(const raster& picture, int n)
{
    raster big;
    big.width = picture.width * n;
    big.height = picture.height * n;
    big.rgb.resize(static_cast<std::size_t>(big.width) * static_cast<std::size_t>(big.height) * 3);
    std::size_t at = 0;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x, at += 3) {
            const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(y / n) * static_cast<std::size_t>(picture.width) +
                                                  static_cast<std::size_t>(x / n)) * 3];
            std::copy(p, p + 3, &big.rgb[at]);
        }
    return big;
}

namespace {

struct box {
    int x, y, w, h;
};

// The cells as boxes in the scaled picture, a run of neighbours on one row as one box.
std::vector<box> boxes_of(int n, screen_mode mode, std::vector<int> cells)
{
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    const int cell_height = mode == screen_mode::text ? 8 : 1;
    std::vector<box> boxes;
    for (std::size_t i = 0; i < cells.size();) {
        std::size_t j = i + 1;
        while (j < cells.size() && cells[j] == cells[j - 1] + 1 && cells[j] % screen_columns != 0)
            ++j;
        const int row = cells[i] / screen_columns, column = cells[i] % screen_columns;
        boxes.push_back({column * 6 * n, row * cell_height * n, static_cast<int>(j - i) * 6 * n, cell_height * n});
        i = j;
    }
    return boxes;
}

void paint(raster& picture, int x, int y, const std::uint8_t* rgb)
{
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
        return;
    std::copy(rgb, rgb + 3, &picture.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                                          static_cast<std::size_t>(x)) * 3]);
}

} // namespace

// The ring just outside each box, so that the bytes in doubt stay visible inside it.
void outline_cells(raster& picture, int n, screen_mode mode, const std::vector<int>& cells)
{
    for (const box& b : boxes_of(n, mode, cells)) {
        for (int x = b.x - 1; x <= b.x + b.w; ++x) {
            paint(picture, x, b.y - 1, outline_rgb);
            paint(picture, x, b.y + b.h, outline_rgb);
        }
        for (int y = b.y; y < b.y + b.h; ++y) {
            paint(picture, b.x - 1, y, outline_rgb);
            paint(picture, b.x + b.w, y, outline_rgb);
        }
    }
}

void hatch_cells(raster& picture, int n, screen_mode mode, const std::vector<int>& cells)
{
    for (const box& b : boxes_of(n, mode, cells))
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                if ((x + y) % 4 == 0)
                    paint(picture, x, y, hatch_rgb);
}
