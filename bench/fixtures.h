// The test fixtures' .TAP files, for the benchmarks that lay tapes out of them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "tape/format/tap.h"

// The files of these fixtures, in this order; one that cannot be loaded ends the
// benchmark `who`, saying why.
inline std::vector<tap_file> load_fixtures(const char* who, std::initializer_list<const char*> names)
{
    std::vector<tap_file> all;
    for (const char* name : names) {
        std::string why;
        if (!load_tap(std::string(FIXTURES_DIR) + "/" + name, all, why)) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", who, name, why.c_str());
            std::exit(1);
        }
    }
    return all;
}

// Every fixture.
inline std::vector<tap_file> every_fixture(const char* who)
{
    return load_fixtures(who, {"ch376-cd.tap", "edge.tap", "ludo-main.tap", "ludo-titl.tap", "orickong-en.tap",
                               "rl-bas.tap", "rl-bin.tap"});
}
