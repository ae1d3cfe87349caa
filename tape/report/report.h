// The report of a decoded tape, on standard output: every file, every damaged spot,
// and a summary line. Scripts read these lines: keep their form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tape/decoder/decode.h"

// Prints the report to out (standard output, or standard error when the .TAP goes there).
void print_report(const tape_report& report, std::FILE* out);

// A name from the tape, shown safely whatever bytes it holds: what is not printable
// ASCII, and " and \, as \xNN.
std::string printable(const std::string& name);

// "byte" or "bytes", as n asks.
inline const char* plural(std::uint64_t n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

// A header's type byte in words: "BASIC (0x00)", "machine code (0x80)", "other (0xNN)".
std::string type_text(std::uint8_t type);

// A file's first two lines: its number, format, name, tape time, type and addresses.
void print_file_heading(const found_file& f, int number, std::FILE* out, bool clock_times = false);

// A time in a recording as an audio editor shows it: mm:ss.sss (h:mm:ss.sss past an hour).
std::string clock_time(double seconds);

// True only when the tape holds nothing in doubt: the exit status 0 of info and tap.
bool tape_clean(const tape_report& report);

// The summary line's figures.
struct report_summary {
    std::size_t files = 0, data_bytes = 0;
    std::size_t spots = 0, corrected = 0, in_doubt = 0; // in_doubt: spots
    std::size_t bytes_in_doubt = 0; // the one measure of doubt, as the merge and the map count it
    std::size_t accounted = 0, bytes = 0; // bytes of the files, of all framed bytes on the tape
};
report_summary summarise(const tape_report& report);

// A file's bytes in doubt: those its spots leave in doubt (placeholders among them), and
// those that never came. The same figure in the report, the map and a merge.
std::size_t doubtful_bytes(const found_file& f);
