#include "control/control.h"

#include <cerrno>
#include <cstring>

#include "image/image.h"
#include "link/link.h"

#ifndef MORVANE_CAPTURE_STORE
std::uint8_t capture_buffer[capture_capacity];
#endif
std::uint32_t capture_length;
std::uint8_t bit_acc;
int bit_count;
std::FILE* image_file;

static void say(const char* text)
{
    std::fputs(text, stdout);
}

// The image is the only copy of the tape: a short write must not pass for success.
static bool image_written()
{
    errno = 0;
    if (std::fflush(image_file) == 0 && !std::ferror(image_file))
        return true;
    const int reason = errno != 0 ? errno : EIO;
    std::printf("Can't write image.tap: %s\n", std::strerror(reason));
    return false;
}

int run_transfer()
{
    line_idle();
    image_file = std::fopen("image.tap", "wb");
    if (image_file == nullptr) {
        say("Can't open image.tap for writing\n");
        return exit_failed;
    }
    say("Morvane v2.0\n");
    say("Start the tape player and type RUN on the Oric\n");
    say("Press a key on the PC to stop the transfert\n");

    receive_bits();
    pad_capture();
    write_image();

    if (!image_written())
        return exit_failed;
    if (port_error != nullptr) {
        std::printf("The port failed during the capture: %s\n", port_error);
        say("image.tap holds the bits received before the failure\n");
        return exit_port_lost;
    }
    if (capture_length == capture_capacity) {
        say("The capture stopped early: its buffer of 810000 bytes is full\n");
        say("image.tap holds the bits received until then\n");
        return exit_buffer_full;
    }
    return exit_ok;
}
