// What the page shows of a decoded file's bytes: each one sound, in doubt, missing
// (a placeholder, or never came) or corrected with certainty, as its spots say; and the
// screen it holds, drawn with those marks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "tape/decoder/decode.h"

enum class byte_mark : std::uint8_t { sound, in_doubt, missing, corrected, mended };

// One mark per byte of the file's .TAP layout (sync bytes, 0x24, header, name, 0x00,
// data), the data as long as its header announces: bytes past those that came are
// missing.
std::vector<byte_mark> byte_marks(const found_file& f);

// The same for a file merged from several passes: its doubts in doubt or missing, its
// bytes taken from another pass than its base mended.
struct merged_file;
std::vector<byte_mark> byte_marks(const merged_file& m);

// A file as the screen it holds: its data at its addresses, as long as announced,
// 0x00 where bytes never came.
struct file_screen {
    screen_mode mode = screen_mode::none;
    std::uint16_t start = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t data_offset = 0; // of data byte 0 in the file's .TAP layout, where marks count
    std::string why_not; // why it cannot be drawn from the file alone: no screen, or a font it lacks
    screen_memory memory() const { return {start, bytes.data(), bytes.size()}; }
};
file_screen screen_of(const found_file& f);

// Its picture, each screen pixel n x n; with `marks` (byte_marks'), the cells drawn
// from bytes in doubt outlined and those from missing bytes hatched.
raster screen_picture(const file_screen& screen, int n, const std::vector<byte_mark>& marks = {});
