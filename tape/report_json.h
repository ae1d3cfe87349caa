// The whole report of a decoded tape as one JSON document, every spot and stray listed:
// for programs, where the text report is for people and caps its lists.
#pragma once

#include <string>

#include "tape/decode.h"

// The document, with `status` the exit status that info gives for this report.
std::string report_json(const tape_report& report, int status);
