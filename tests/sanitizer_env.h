// A sanitizer build's settings, handed on to a program that a test starts with an
// environment of its own.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// Under a tracer (strace) LeakSanitizer cannot run: the leak check is left out there.
inline void add_sanitizer_env(std::vector<std::string>& env, bool traced)
{
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string setting = value != nullptr ? value : "";
        if (traced && std::string(name) == "ASAN_OPTIONS" && value != nullptr)
            setting += ":detect_leaks=0";
        if (!setting.empty())
            env.push_back(std::string(name) + "=" + setting);
    }
}
