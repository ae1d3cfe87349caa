// Tapes made for the tests: .TAP files laid out as a tape signal, captured wave by
// wave and written as a pulse image by the capture program's own writer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "control/control.h"
#include "image/image.h"
#include "tape/decode.h"
#include "link/link.h"
#include "test_helpers.h"

// As if the receiver had taken these waves one by one.
inline void write_capture_image(const std::vector<std::uint8_t>& waves, const std::string& path)
{
    capture_length = 0;
    bit_count = 0;
    for (const std::uint8_t w : waves)
        if (push_bit(w))
            capture_buffer[capture_length++] = bit_acc;
    pad_capture();
    image_file = std::fopen(path.c_str(), "wb");
    write_image();
    std::fclose(image_file);
    image_file = nullptr;
}

inline std::vector<tap_file> fixture(const std::string& name)
{
    std::vector<tap_file> files;
    std::string why;
    if (!load_tap(std::string(FIXTURES_DIR) + "/" + name, files, why))
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return files;
}

const char* const fixture_names[] = {"ch376-cd.tap",   "edge.tap",   "ludo-main.tap", "ludo-titl.tap",
                                     "orickong-en.tap", "rl-bas.tap", "rl-bin.tap"};
