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
