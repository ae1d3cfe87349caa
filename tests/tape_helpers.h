// Tapes made for the tests: .TAP files laid out as a tape signal, captured wave by
// wave and written as a pulse image by the capture program's own writer.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "control/control.h"
#include "image/image.h"
#include "tape/sources/pulse_image.h"
#include "tape/report/report.h"
#include "link/link.h"
#include "test_helpers.h"

// As if the receiver had taken these waves one by one.
inline void write_capture_image(const std::vector<std::uint8_t>& waves, const std::string& path)
{
    capture_length = 0;
    bit_count = 0;
    for (const std::uint8_t w : waves)
        if (push_bit(w))
            capture_buffer[capture_length++] = bit_acc;
    pad_capture();
    image_file = std::fopen(path.c_str(), "wb");
    write_image();
    std::fclose(image_file);
    image_file = nullptr;
}

// morvane-image with these arguments (a shell's words), its standard output and, unless
// `errors_too` is false, its standard error.
inline tool_result morvane_image(const std::string& args, bool errors_too = true)
{
    return run_command(std::string(MORVANE_IMAGE_PROGRAM) + " " + args + (errors_too ? " 2>&1" : ""));
}

inline std::vector<tap_file> fixture(const std::string& name)
{
    std::vector<tap_file> files;
    std::string why;
    if (!load_tap(std::string(FIXTURES_DIR) + "/" + name, files, why))
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return files;
}

const char* const fixture_names[] = {"ch376-cd.tap",   "edge.tap",   "ludo-main.tap", "ludo-titl.tap",
                                     "orickong-en.tap", "rl-bas.tap", "rl-bin.tap"};

// Fixtures on one tape: several files, as a collection tape holds them.
inline std::vector<tap_file> collection(std::initializer_list<const char*> names)
{
    std::vector<tap_file> all;
    for (const char* n : names)
        for (const tap_file& f : fixture(n))
            all.push_back(f);
    return all;
}

inline std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What `print` writes, as text.
inline std::string printed(const std::function<void(std::FILE*)>& print)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    print(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

inline std::string report_text(const tape_report& report)
{
    return printed([&](std::FILE* f) { print_report(report, f); });
}
