// A raster as a PNG file's bytes, through libpng.
#pragma once

#include <string>

#include "screen/screen.h"

// The PNG, 8-bit RGB; "" when libpng failed, with its reason in `why`.
std::string png_bytes(const raster& picture, std::string& why);
