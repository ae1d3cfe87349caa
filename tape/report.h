// The report of a decoded tape, on standard output: every file, every damaged spot,
// and a summary line. Scripts read these lines: keep their form.
#pragma once

#include <cstddef>

#include "tape/decode.h"

// Prints the report; returns the number of damaged spots.
std::size_t print_report(const tape_report& report);
