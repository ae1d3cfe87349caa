// A directory of its own for one test, reachable by the unprivileged user the
// program may run as, removed afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        char name[] = "/tmp/morvane-test-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0777) != 0)
            throw std::runtime_error(std::string("cannot make a test directory under /tmp: ") + std::strerror(errno));
        path = name;
    }
    ~scratch_dir()
    {
        std::error_code ignored; // what cannot be removed stays in /tmp, and the test goes on
        std::filesystem::remove_all(path, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::string file(const char* name) const { return path + "/" + name; }
};
