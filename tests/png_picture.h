// A PNG read back as pixels (libpng), for the tests that check what a picture shows.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Signed channels, so that is() can subtract them before taking std::abs.
struct rgb {
    int r, g, b;
};

struct picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    rgb at(int x, int y) const
    {
        // Four bytes a pixel, row after row: with a width of 10, (3, 2) starts at byte (2 * 10 +
        // 3) * 4 = 92. The caller keeps x and y inside the picture.
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    bool is(int x, int y, rgb c) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return false;
        const rgb p = at(x, y);
        // Each channel may differ by 8: a wanted 200 accepts 192 to 208.
        return std::abs(p.r - c.r) <= 8 && std::abs(p.g - c.g) <= 8 && std::abs(p.b - c.b) <= 8;
    }
};

// The PNG at `path` (or in memory, `bytes`), or "" and the reason in `why`.
inline bool read_png(const std::string& path, picture& pic, std::string& why, const std::string* bytes = nullptr)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!(bytes != nullptr ? png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())
                           : png_image_begin_read_from_file(&image, path.c_str()))) {
        why = std::string("cannot read ") + path + ": " + image.message;
        return false;
    }
    // Chosen before the size is computed, since PNG_IMAGE_SIZE depends on it; libpng then converts
    // other colour types to these four channels.
    image.format = PNG_FORMAT_RGBA;
    pic.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, which the index in at() counts on.
    if (!png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr)) {
        why = std::string("cannot decode ") + path + ": " + image.message;
        pic.rgba.clear();
        return false;
    }
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    return true;
}
