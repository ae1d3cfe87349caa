/*
 * Writes the text report of several passes of a tape merged into one: a line for each pass, then
 * each merged file with the passes it was found in, its mended bytes and its bytes in doubt, and
 * last the totals. Passes are held as indices from zero and printed from one. A merged file's
 * `base` is an index into `passes`, so the list given here must be in the order used for the
 * merge, with a name for each pass.
 */
#include "tape/report/merge_report.h"

#include <string>

#include "tape/report/report.h"

namespace {

// "file byte 12" or "file bytes 12 to 20"
void print_bytes(long from, std::size_t count, std::FILE* out)
{
    // The last byte is included, so a run from 12 with count 9 reads "12 to 20". A run needs a
    // count of at least 1; zero would print an end before its start.
    if (count == 1)
        std::fprintf(out, "file byte %ld", from);
    else
        std::fprintf(out, "file bytes %ld to %ld", from, from + static_cast<long>(count) - 1);
}


} // namespace

std::string doubt_reason_text(const merge_doubt& d)
{
    switch (d.reason) {
    case merge_doubt::tie:
        return "in doubt: the passes that read it sound disagree";
    case merge_doubt::missing:
        return "missing: no pass has it";
    case merge_doubt::outvoted:
        // The word agrees with the majority alone: 2 against 1 reads "2 passes against 1".
        return "in doubt: " + std::to_string(d.majority) + " " + plural(d.majority, "pass", "passes") + " against " +
               std::to_string(d.minority) + ", the majority's value kept";
    // Leaves the switch for the return at the end, which also gives a text for a value that none
    // of the cases names.
    case merge_doubt::unsound:
        break;
    }
    return "in doubt: no pass read it sound";
}

void print_merged_report(const merged_tape& tape, const std::vector<tape_report>& passes,
                         const std::vector<std::string>& names, std::FILE* out)
{
    for (std::size_t p = 0; p < passes.size(); ++p) {
        // Each pass is summed up on its own, before merging, so these counts can be compared with
        // what remains in doubt after it.
        const report_summary s = summarise(passes[p]);
        std::fprintf(out, "Pass %zu: %s: %zu %s, %zu %s in doubt in %zu %s\n", p + 1, names[p].c_str(), s.files,
                     plural(s.files, "file", "files"), s.bytes_in_doubt, plural(s.bytes_in_doubt, "byte", "bytes"),
                     s.in_doubt, plural(s.in_doubt, "spot", "spots"));
    }
    int number = 0;
    for (const merged_file& m : tape.files) {
        // The heading takes its clock setting from the pass that the file was laid out from, since
        // the file's time is that pass's.
        print_file_heading(m.file, ++number, out, passes[m.base].clock.clock_times);
        // "Only" says something just when there were other passes to find the file in; a lone pass
        // takes the other branch.
        if (passes.size() > 1 && m.passes.size() == 1) {
            std::fprintf(out, "  found in pass %zu only\n", m.passes.front() + 1);
        } else {
            std::fprintf(out, "  found in passes");
            for (std::size_t k = 0; k < m.passes.size(); ++k)
                std::fprintf(out, "%s %zu", k == 0 ? "" : ",", m.passes[k] + 1);
            std::fprintf(out, "; laid out from pass %zu (its time above)\n", m.base + 1);
        }
        for (const merge_mend& d : m.mends) {
            std::fprintf(out, "  ");
            print_bytes(d.file_byte, d.count, out);
            std::fprintf(out, " mended from pass %zu\n", d.pass + 1);
        }
        for (const merge_doubt& d : m.doubts) {
            std::fprintf(out, "  ");
            print_bytes(d.file_byte, d.count, out);
            std::fprintf(out, " %s\n", doubt_reason_text(d).c_str());
        }
        // Mended bytes do not count as doubt, so this line can follow a list of mends.
        if (m.doubts.empty())
            std::fprintf(out, "  no byte in doubt\n");
    }
    // An empty result has its own message; the question whether the passes belong together is
    // asked only when files were found.
    if (tape.files.empty())
        std::fprintf(out, "No file found in any pass.\n");
    else if (tape.no_file_in_common)
        std::fprintf(out, "No file in common: are these passes of one tape?\n");
    if (tape.unexplained > 0)
        std::fprintf(out, "%zu %s of a file that no pass read whole (a fragment or a leader without its header)\n",
                     tape.unexplained, plural(tape.unexplained, "trace", "traces"));
    // Mends are totalled as runs, while doubt is given both in bytes and in spots, so the figures
    // are not in the same unit.
    const merged_summary s = summarise(tape);
    std::fprintf(out, "Summary: %zu %s from %zu passes, %zu data bytes; %zu %s mended, %zu %s in doubt in %zu %s\n",
                 tape.files.size(), plural(tape.files.size(), "file", "files"), passes.size(), s.data_bytes, s.mended,
                 plural(s.mended, "run", "runs"), s.in_doubt, plural(s.in_doubt, "byte", "bytes"), s.spots_in_doubt,
                 plural(s.spots_in_doubt, "spot", "spots"));
}
