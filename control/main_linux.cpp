// The Linux program's entry point: the transfer, with the capture shown on standard
// error while it runs and summed up when it has ended (status_linux.cpp). Asked for its
// help or its version it prints them and touches nothing; every other argument is
// ignored.
#include <cstdio>
#include <cstring>

#include "control/control.h"
#include "control/messages.h"

namespace {

const char help_text[] =
    "usage: morvane\n"
    "Records an Oric cassette through the PC's parallel port at 0x378: the sender runs on\n"
    "the Oric (CLOAD\"\" from sender.wav, installed with morvane), and morvane takes every\n"
    "bit until a key is pressed, then writes them into image.tap in the current directory.\n"
    "An existing image.tap is emptied when the capture starts. While it runs, a line on\n"
    "standard error (when it is a terminal) shows the bits received and the files found;\n"
    "at the end one line sums up image.tap. Turn it into a .TAP with morvane-image.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 the port or image.tap could not be used; 2 the buffer was\n"
    "full; 3 the port failed during the capture; 128+N ended by signal N (image.tap then\n"
    "holds what came). Without an Oric or a port, try morvane-demo. See morvane(1).\n";

bool asked(int argc, char** argv, const char* one, const char* other = nullptr)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], one) == 0 || (other != nullptr && std::strcmp(argv[i], other) == 0))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    open_standard_streams();
    if (asked(argc, argv, "--help", "-h")) {
        std::fputs(help_text, stdout);
        return std::fflush(stdout) == 0 ? exit_ok : exit_failed;
    }
    if (asked(argc, argv, "--version")) {
        std::printf("morvane %s\n", MORVANE_VERSION);
        return std::fflush(stdout) == 0 ? exit_ok : exit_failed;
    }
    return run_transfer();
}
