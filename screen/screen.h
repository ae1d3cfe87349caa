// The Oric's two screens drawn from a file's bytes, as its video draws them: a HIRES
// screen (A000-BF3F) or a TEXT screen (BB80-BFDF) with the character sets it uses, each
// screen pixel one pixel of an RGB raster. Pure: bytes in, pixels out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class screen_mode { none, hires, text };

constexpr int screen_width = 240;
constexpr int hires_rows = 200, text_rows = 28; // HIRES: pixel rows; TEXT: rows of 8 pixel rows
constexpr int screen_columns = 40;              // cells of 6 pixels a row
constexpr std::uint16_t hires_base = 0xA000, text_base = 0xBB80;
constexpr std::uint16_t standard_set = 0xB400, alternate_set = 0xB800; // TEXT's character sets

// 3 bytes a pixel (red, green, blue), row after row.
struct raster {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// The bytes a file puts in the Oric's memory, and which addresses it fills.
struct screen_memory {
    std::uint16_t start = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool holds(std::uint32_t address) const { return address >= start && address - start < size; }
    std::uint8_t at(std::uint32_t address) const { return bytes[address - start]; }
};

// The screen a file's addresses make it: HIRES when it fills A000-BF3F, TEXT when it
// fills BB80-BFDF; none otherwise.
screen_mode screen_mode_of(const screen_memory& memory);

// "HIRES", "TEXT".
const char* screen_mode_name(screen_mode mode);

// The picture's size in screen pixels: 240 x 200 (HIRES) or 240 x 224 (TEXT).
int screen_height(screen_mode mode);

// Why the screen cannot be drawn from these bytes alone, or "" when it can: a TEXT
// screen needs every character it shows in the file, for no ROM's font is copied.
std::string screen_missing(const screen_memory& memory, screen_mode mode);

// The picture, attributes and inverse included, blink drawn steady. The screen must be
// drawable (screen_missing gives "").
raster draw_screen(const screen_memory& memory, screen_mode mode);

// The cells (row * 40 + column; a HIRES row is one pixel row) whose look comes from
// the byte at `address`: its own cell on the screen, and for a TEXT screen, every cell
// drawn from that byte of a character set.
std::vector<int> cells_drawn_from(const screen_memory& memory, screen_mode mode, std::uint32_t address);

// Each pixel made a square of n x n.
raster scaled(const raster& picture, int n);

// Marks over a picture scaled n times: cells outlined (bytes in doubt) or hatched
// (bytes that never came).
void outline_cells(raster& picture, int n, screen_mode mode, const std::vector<int>& cells);
void hatch_cells(raster& picture, int n, screen_mode mode, const std::vector<int>& cells);

// The marks' colours, picked outside the Oric's eight.
constexpr std::uint8_t outline_rgb[3] = {0xFF, 0x80, 0x00}, hatch_rgb[3] = {0x80, 0x80, 0x80};
