// morvane-image screen IMAGE FILE_NUMBER OUT.png: one file's screen as a PNG, the
// screen alone. main reads IMAGE and writes OUT; this makes what is written.
#pragma once

#include <string>

#include "tape/decoder/decode.h"

// --scale N: a whole number from 1 to 16.
constexpr int screen_scale_max = 16;
bool parse_scale(const std::string& text, int& scale);

// The PNG of file `file_number` (as the report numbers files, from 1) of the tape, and
// what to say once it is written; or status 2 with the reason on standard error.
int screen_png(const tape_report& report, const std::string& image_name, const std::string& file_number, int scale,
               std::string& png, std::string& said);
