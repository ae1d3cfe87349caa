// morvane-image's OUT, replaced only once it is complete: written to a new file beside
// it and renamed over it, the new file removed should a signal end the program; a
// device, a FIFO or standard output written in place.
#pragma once

#include <cstdio>
#include <string>

struct output {
    std::string name;   // for messages
    std::string target; // renamed over when complete; empty when written in place
    std::FILE* stream = nullptr;
    bool standard = false;
};

// Once, before any OUT is opened: the fatal signals remove its new file.
void catch_fatal_signals();
// OUT opened to be written: exit_clean, or the status once said why not.
int open_output(const std::string& path, output& out);
// Given up: the new file removed, OUT left as it was.
void discard_output(output& out);
// Everything written, flushed and closed, then the rename: only now is OUT replaced.
int commit_output(output& out);
