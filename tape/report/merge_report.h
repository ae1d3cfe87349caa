// The report of several passes merged into one tape: which pass gave each file, which
// bytes were mended from which pass, and what is still in doubt.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tape/merge/merge.h"

// `names` are the passes' file names, in the order they were merged.
void print_merged_report(const merged_tape& tape, const std::vector<tape_report>& passes,
                         const std::vector<std::string>& names, std::FILE* out);

// Why merged bytes are in doubt: "in doubt: no pass read it sound", ...
std::string doubt_reason_text(const merge_doubt& d);
