// morvane-image page: the page of a tape as one HTML document. main reads the tape and
// writes OUT; this makes what is written.
#pragma once

#include <string>
#include <vector>

#include "page/page_html.h"

// The page, what to say once it is written, and the status info would give (0 every
// file whole, 1 something damaged).
int tape_page(const page_tape& tape, std::string& html, std::string& said);

// The same for several passes of one tape merged, named by `names`; the status the
// merged info would give.
int merged_tape_page(const merged_tape& merged, const std::vector<tape_report>& passes,
                     const std::vector<std::string>& names, std::string& html, std::string& said);
