// The whole report of a decoded tape as one JSON document, every spot and stray listed:
// for programs, where the text report is for people and caps its lists.
#pragma once

#include <string>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/merge/merge.h"

// The document, with `status` the exit status that info gives for this report.
std::string report_json(const tape_report& report, int status);

// The same for several passes merged: the passes, then the merged files, each with the
// passes it was found in, the bytes mended and those still in doubt. `names` are the
// passes' file names.
std::string merged_json(const merged_tape& tape, const std::vector<tape_report>& passes,
                        const std::vector<std::string>& names, int status);
