// morvane-image's exit statuses, and what it says of a file it cannot use.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

constexpr int exit_clean = 0;
constexpr int exit_damaged = 1;
constexpr int exit_usage = 2; // also a file that cannot be read or written

// "morvane-image: cannot WHAT NAME: " and errno's reason; the status for it.
inline int cannot(const char* what, const std::string& name)
{
    std::fprintf(stderr, "morvane-image: cannot %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    return exit_usage;
}
