// morvane-image's command line: the command, its files and its options, each checked
// against the others; the usage and the help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/recording.h"

struct image_options {
    std::string command;             // info, tap, wav, map, screen or page
    std::vector<std::string> images; // IMAGE, or the passes of one tape (info, tap)
    std::string out;                 // OUT; empty for info
    std::uint32_t rate = 0;          // wav's, when rate_given
    bool rate_given = false;
    bool slow = false;               // wav of a .TAP: in slow format
    bool force = false;              // OUT replaced even where it looks a mix-up
    bool json = false;               // info's report as one JSON document
    recording_channel channel = recording_left; // a recording's, when given
    bool channel_given = false;
    int scale = 1;                   // screen's
    std::string file_number;         // screen's FILE_NUMBER, as given
};

// Reads the command line into `o`: -1 to go on, else the status to end with (the help
// or the version printed, or what was wrong said with the usage).
int parse_command_line(int argc, char** argv, image_options& o);

// What was wrong with the command line, said with the usage; the status for it.
int bad_usage(const std::string& what);
