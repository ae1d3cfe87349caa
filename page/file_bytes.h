// What the page shows of a decoded file's bytes: each one sound, in doubt, missing
// (a placeholder, or never came) or corrected with certainty, as its spots say; and the
// screen it holds, drawn with those marks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "tape/decoder/decode.h"

enum class byte_mark : std::uint8_t { sound, in_doubt, missing, corrected };

// One mark per byte of the file's .TAP layout (sync bytes, 0x24, header, name, 0x00,
// data), the data as long as its header announces: bytes past those that came are
// missing.
std::vector<byte_mark> byte_marks(const found_file& f);

// A file as the screen it holds: its data at its addresses, as long as announced,
// 0x00 where bytes never came.
struct file_screen {
    screen_mode mode = screen_mode::none;
    std::uint16_t start = 0;
    std::vector<std::uint8_t> bytes;
    std::string why_not; // why it cannot be drawn from the file alone: no screen, or a font it lacks
    screen_memory memory() const { return {start, bytes.data(), bytes.size()}; }
};
file_screen screen_of(const found_file& f);

// Its picture, each screen pixel n x n; with `marks`, the cells drawn from bytes in
// doubt outlined and those from missing bytes hatched.
raster screen_picture(const found_file& f, const file_screen& screen, int n, bool marks);
