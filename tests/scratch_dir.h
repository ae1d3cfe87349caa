// A directory of its own for one test, reachable by the unprivileged user the
// program may run as, removed afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char name[] = "/tmp/morvane-test-XXXXXX";
        path = mkdtemp(name);
        chmod(path.c_str(), 0777);
    }
    ~scratch_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(const char* name) const { return path + "/" + name; }
};
