// morvane-image page: the page of a tape as one HTML document. main reads the tape and
// writes OUT; this makes what is written.
#pragma once

#include <string>
#include <vector>

#include "page/page_html.h"

// A recording's line in the report, for its page.
struct recording_facts;
std::string recording_line(const recording_facts& facts);

// The page, what to say once it is written, and the status info would give (0 every
// file whole, 1 something damaged).
int tape_page(const page_tape& tape, std::string& html, std::string& said);

// The same for several passes of one tape merged, named by `names`; the status the
// merged info would give.
int merged_tape_page(const merged_tape& merged, const std::vector<tape_report>& passes,
                     const std::vector<std::string>& names, std::string& html, std::string& said);

// A file of a folder read as a tape by main: 0 with the tape, 0 with `skipped` saying
// what it is when it is no capture and no recording, or 2 when it could not be read
// (main has said why).
using tape_reader = int (*)(const std::string& path, page_tape& tape, std::string& skipped);

// The page of every capture and recording in the folder itself (not its subfolders),
// read on every core, merging nothing; progress on standard error when there are
// several. 0 every tape whole, 1 something damaged or a file unreadable, 2 no tape to
// show (said).
int folder_page(const std::string& dir, tape_reader read, std::string& html, std::string& said);
