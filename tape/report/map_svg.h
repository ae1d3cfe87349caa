// The picture of a decoded tape: an SVG 1.1 drawing of every file on a time axis,
// where each is damaged, and what lies outside them. Plain SVG, no script, so that
// any browser or viewer shows it as it is.
#pragma once

#include <string>

#include "tape/decoder/decode.h"

// The whole SVG document; `title` (the image's name, any bytes) heads it. Of a sound
// recording, `recording` is the report's line on it ("Recording: 44100 Hz, ..."): the
// map then says it is the recording's, its times the recording's own.
std::string map_svg(const tape_report& report, const std::string& title, const std::string& recording = "");

// A file name for XML or HTML, from bytes that may be anything: as the report shows a
// tape's names (printable), but whole UTF-8 characters are kept.
std::string shown_file_name(const std::string& bytes);

// Text made safe in XML or HTML, as an element's text or an attribute's value.
std::string xml(const std::string& text);

// A tape time as the map's axis shows it: "mm:ss", minutes past 59 as they come ("75:02").
std::string map_time(double seconds);
