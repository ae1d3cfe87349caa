/*
 * Makes a PNG of one file's screen from a tape report, and checks the numbers typed for it. Both
 * the scale and the file number pass through one strict parser. screen_png then finds the file,
 * has its screen decoded, draws and encodes it, and stops with status 2 and a message at the first
 * step that fails.
 */
#include "tools/screen_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "page/file_bytes.h"
#include "screen/png.h"
#include "tape/report/report.h"

namespace {

// strtol alone would take leading blanks, a sign or trailing text, so the first character must be
// a digit and the parse must reach the end: "12" passes, "+12", " 12" and "12x" do not. errno is
// cleared first because strtol sets it only on overflow. value is written even on refusal.
bool whole_number(const std::string& text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && !text.empty() && text[0] >= '0' && text[0] <= '9' && *end == '\0' && value >= low &&
           value <= high;
}

} // namespace

bool parse_scale(const std::string& text, int& scale)
{
    long value = 0;
    // On refusal the caller's scale is left as it was.
    if (!whole_number(text, 1, screen_scale_max, value))
        return false;
    scale = static_cast<int>(value);
    return true;
}

int screen_png(const tape_report& report, const std::string& image_name, const std::string& file_number, int scale,
               std::string& png, std::string& said)
{
    const std::size_t files = report.files.size();
    long number = 0;
    // The lower bound of 1 is checked first, so the cast to an unsigned type cannot wrap.
    if (!whole_number(file_number, 1, 1000000, number) || static_cast<std::size_t>(number) > files) {
        if (files == 0)
            std::fprintf(stderr, "morvane-image: %s holds no file, so no screen\n", image_name.c_str());
        else
            std::fprintf(stderr, "morvane-image: the file number must be one of the report's, 1 to %zu, not '%s' "
                                 "(morvane-image info %s lists them)\n",
                         files, file_number.c_str(), image_name.c_str());
        return 2;
    }
    // Numbers count from 1: file 1 is files[0].
    const found_file& f = report.files[static_cast<std::size_t>(number - 1)];
    const file_screen screen = screen_of(f);
    if (screen.mode == screen_mode::none || !screen.why_not.empty()) {
        std::fprintf(stderr, "morvane-image: file %ld of %s, \"%s\" (%04X-%04X), is no picture: %s\n", number,
                     image_name.c_str(), printable(f.file.name).c_str(), f.file.start(), f.file.end(),
                     screen.why_not.c_str());
        return 2;
    }
    std::string why;
    png = png_bytes(screen_picture(screen, scale), why);
    // An empty result is the sign of failure, with the reason in why.
    if (png.empty()) {
        std::fprintf(stderr, "morvane-image: cannot make the PNG: %s\n", why.c_str());
        return 2;
    }
    char text[200];
    std::snprintf(text, sizeof text, "file %ld's %s screen, %d x %d pixels", number, screen_mode_name(screen.mode),
                  screen_width * scale, screen_height(screen.mode) * scale);
    said = text;
    return 0;
}
