/*
 * Encodes a raster as PNG bytes in memory, handing libpng's reason back through `why` when either
 * of its two calls fails.
 */
#include "screen/png.h"

#include <png.h>

std::string png_bytes(const raster& picture, std::string& why)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Once to learn the size, once to write.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), 0, nullptr)) {
        why = image.message;
        return "";
    }
    // In the second call `size` goes in as the buffer's capacity and comes out as the bytes
    // written.
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgb.data(), 0, nullptr)) {
        why = image.message;
        png_image_free(&image);
        return "";
    }
    bytes.resize(size);
    return bytes;
}
