#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "control/control.h"
#include "image/image.h"

inline std::vector<std::uint8_t> read_stream(std::FILE* f)
{
    std::vector<std::uint8_t> bytes;
    std::fflush(f);
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

inline std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        bytes = read_stream(f);
        std::fclose(f);
    }
    return bytes;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// False when the file cannot be written whole.
inline bool write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The image of whatever the capture holds now, written to a temporary stream.
inline std::vector<std::uint8_t> image_of_capture()
{
    image_file = std::tmpfile();
    write_image();
    std::vector<std::uint8_t> bytes = read_stream(image_file);
    std::fclose(image_file);
    image_file = nullptr;
    return bytes;
}

// Every bit the capture holds, in arrival order: the stored bytes, then the pending bits.
inline std::vector<std::uint8_t> captured_bits()
{
    std::vector<std::uint8_t> bits;
    for (std::uint32_t i = 0; i < capture_length; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back((capture_buffer[i] >> b) & 1);
    for (int b = bit_count - 1; b >= 0; --b)
        bits.push_back((bit_acc >> b) & 1);
    return bits;
}

struct tool_result {
    int status;
    std::string out;
};

// A shell command, its standard output and its exit status (-1 when it could not run
// or did not exit).
inline tool_result run_command(const std::string& command)
{
    tool_result r{-1, {}};
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}
