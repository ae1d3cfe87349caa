// morvane-image page: the page of a tape as one HTML document. main reads the tape and
// writes OUT; this makes what is written.
#pragma once

#include <string>

#include "page/page_html.h"

// The page, what to say once it is written, and the status info would give (0 every
// file whole, 1 something damaged).
int tape_page(const page_tape& tape, std::string& html, std::string& said);
