#include "tools/page_command.h"

#include "tape/report/map_svg.h"
#include "tape/report/report.h"

int tape_page(const page_tape& tape, std::string& html, std::string& said)
{
    html = page_html(tape);
    const std::size_t files = tape.report.files.size();
    said = "the page of " + std::to_string(files) + " " + plural(files, "file", "files") + ", " +
           map_time(tape.report.tape_seconds) + " of tape: " + tape_status_words(tape.report) + ", " +
           std::to_string(html.size()) + " bytes";
    return tape_clean(tape.report) ? 0 : 1;
}

int merged_tape_page(const merged_tape& merged, const std::vector<tape_report>& passes,
                     const std::vector<std::string>& names, std::string& html, std::string& said)
{
    std::vector<page_tape> tapes;
    for (std::size_t p = 0; p < passes.size(); ++p)
        tapes.push_back({names[p], passes[p]});
    html = merged_page_html(merged, tapes);
    const std::size_t files = merged.files.size();
    said = "the page of " + std::to_string(files) + " " + plural(files, "file", "files") + " merged from " +
           std::to_string(passes.size()) + " passes: " + merged_status_words(merged) + ", " +
           std::to_string(html.size()) + " bytes";
    return merged_clean(merged) ? 0 : 1;
}
