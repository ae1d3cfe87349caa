#include "control/control.h"

#include <cerrno>
#include <cstring>

#include "control/hooks.h"
#include "control/messages.h"
#include "image/image.h"
#include "link/link.h"

#ifndef MORVANE_CAPTURE_STORE
std::uint8_t capture_buffer[capture_capacity];
std::atomic<std::uint32_t> capture_published;
#endif
std::uint32_t capture_length;
std::uint8_t bit_acc;
int bit_count;
std::FILE* image_file;
volatile std::sig_atomic_t stop_signal;
volatile std::sig_atomic_t image_safe;
unsigned long bits_received;
const char* store_error;

// The image is the only copy of the tape: a short write must not pass for success.
// errno is cleared before the image is written, so that it still names the first
// failure when the stream has already dropped what it could not write. 0 when whole.
static int image_error()
{
    if (std::fflush(image_file) == 0 && !std::ferror(image_file))
        return 0;
    return errno != 0 ? errno : EIO;
}

// "wb" on an existing FIFO blocks until a reader comes, and a pipe or a terminal can
// hold no image: an image.tap that cannot be positioned is refused. Opening it "r+b"
// blocks on nothing, and fseek tells. The check needs nothing beyond the C library, so
// it is the same on every platform the program is built for (a POSIX stat would not
// be); it lets through a device that can be positioned, such as /dev/null, which is
// then the user's own choice of destination. The reason, or nullptr for a usable name.
static const char* not_a_file()
{
    std::FILE* existing = std::fopen("image.tap", "r+b");
    if (existing == nullptr)
        return nullptr; // absent, or not to be opened at all: "wb" settles it
    errno = 0;
    const bool positioned = std::fseek(existing, 0, SEEK_END) == 0;
    const int reason = errno;
    std::fclose(existing);
    if (positioned)
        return nullptr;
    return reason != 0 ? std::strerror(reason) : "it cannot be positioned";
}

int run_transfer()
{
    line_idle();
    if (const char* why = not_a_file()) {
        say("Can't open image.tap for writing\n");
        tell("image.tap is a pipe or a device, not a file (%s): remove it, or run morvane elsewhere\n", why);
        return exit_failed;
    }
    errno = 0;
    image_file = std::fopen("image.tap", "wb");
    if (image_file == nullptr) {
        const int reason = errno != 0 ? errno : EIO;
        say("Can't open image.tap for writing\n");
        tell("image.tap: %s\n", std::strerror(reason));
        return exit_failed;
    }
    say("Morvane v2.0\n");
    say("Start the tape player and type RUN on the Oric\n");
    say("Press a key on the PC to stop the transfert\n");
    std::fflush(stdout); // on a pipe too (morvane | tee log), before the first bit

    capture_begins();
    receive_bits();
    bits_received = 8ul * capture_length + static_cast<unsigned long>(bit_count);
    capture_ends();
    pad_capture();

    errno = 0;
    write_image();
    const int write_error = image_error();
    const bool written = write_error == 0;
    image_safe = 1;
    bound_messages(1.0); // from here nothing may hold the end
    if (written)
        image_written();
    else
        tell("Can't write image.tap: %s\n", std::strerror(write_error));

    if (stop_signal != 0) {
        tell("The capture was interrupted\n");
        if (written)
            tell("image.tap holds the %lu %s received until then\n", bits_received,
                 bits_received == 1 ? "bit" : "bits");
        std::fflush(stdout);
        // As a shell reports a death by that signal; where the platform can, it ends
        // the program by the signal itself once it has let go of the port.
        return 128 + stop_signal;
    }
    if (!written)
        return exit_failed;
    if (port_error != nullptr) {
        if (store_error != nullptr)
            tell("%s\n", store_error);
        else
            tell("The port failed during the capture: %s\n", port_error);
        tell("image.tap holds the bits received before the failure\n");
        return exit_port_lost;
    }
    if (capture_length == capture_capacity) {
        tell("The capture stopped early: its buffer of 810000 bytes is full\n");
        tell("image.tap holds the bits received until then\n");
        return exit_buffer_full;
    }
    return exit_ok;
}
