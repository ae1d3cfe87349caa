// The page of a tape: one self-contained HTML document (no script, no network, nothing
// beside it) with a summary, the map as inline SVG, a section per file with its damaged
// spots, hex views of the bytes around them and its picture when it is a screen, and
// what lies outside the files. Of one tape, of several passes of one tape merged, or of
// many tapes, each in its section behind a table.
#pragma once

#include <string>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/merge/merge.h"

// One tape on the page: a capture or a recording, by the name it was given.
struct page_tape {
    std::string name;
    tape_report report;
    std::string source; // what a recording was read as (its line in the report), or ""
};

// Hex views are drawn for this many spots of each file; the rest are listed.
constexpr std::size_t hex_views_per_file = 8;

// The summary's status in words: "every file whole", "2 files damaged", "no file found".
std::string tape_status_words(const tape_report& report);
std::string merged_status_words(const merged_tape& tape);

// The whole document for one tape.
std::string page_html(const page_tape& tape);

// For several passes of one tape, merged: the merged files, which pass each mended run
// came from, and each pass's map and what lies outside its files.
std::string merged_page_html(const merged_tape& merged, const std::vector<page_tape>& passes);

// For many tapes, merging nothing: a table of them at the top (name, time, files,
// status), each row linked to the tape's section; then the files skipped, each with
// what it is; then the sections, sections[k] tape_section_html(tapes[k], k + 1).
std::string tapes_page_html(const std::vector<page_tape>& tapes, const std::string& title,
                            const std::vector<std::string>& skipped, const std::vector<std::string>& sections);

// The section of the tape numbered `number` on a page of many; a pure function, made
// on any thread.
std::string tape_section_html(const page_tape& tape, std::size_t number);
