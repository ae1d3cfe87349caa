// Program-wide state of one transfer, and the transfer itself.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

constexpr std::uint32_t capture_capacity = 810000;

extern std::uint32_t capture_length;
extern std::uint8_t bit_acc;
extern int bit_count;
extern std::FILE* image_file;

// Where the capture's bytes are kept. Here, in capture_buffer; a platform without the
// address space for it (DOS, in 64 KB) defines MORVANE_CAPTURE_STORE and provides the
// three out of line.
#ifndef MORVANE_CAPTURE_STORE
#include <atomic>
extern std::uint8_t capture_buffer[capture_capacity];
// capture_length for another thread (the status shown while the capture runs): the
// bytes below it are in capture_buffer to stay. A plain store on x86.
extern std::atomic<std::uint32_t> capture_published;
// The byte that completes a bit, at capture_length, in the low phase of the acknowledge.
inline void store_captured_byte(std::uint8_t byte)
{
    capture_buffer[capture_length++] = byte;
}
// Right after the idle write of every bit: the store's moment to move what it holds.
// Here it publishes the length (once a bit, out of the low phase: on x86 one plain
// store, which measured cheaper on the loop than one a byte beside the byte's own).
inline void settle_capture()
{
    capture_published.store(capture_length, std::memory_order_release);
}
inline std::uint8_t captured_byte(std::uint32_t index)
{
    return capture_buffer[index];
}
#else
void store_captured_byte(std::uint8_t byte);
void settle_capture();
std::uint8_t captured_byte(std::uint32_t index);
#endif

// Set by a capture store that fails during the capture (extended memory on DOS): what
// failed, as a sentence. The store sets port_error too, so that the capture ends as
// when the port fails, with everything taken until then.
extern const char* store_error;

// Set by the platform's handler of the signals that stop a capture (Ctrl-C, SIGTERM,
// SIGHUP): the signal's number. The capture then ends as for a key, the image is
// written, and the program ends by that signal.
extern volatile std::sig_atomic_t stop_signal;
// Set by the transfer control once the image is flushed: until then a stop signal is
// held off (it only sets stop_signal); from then on it ends the program at once.
extern volatile std::sig_atomic_t image_safe;

// Exit statuses of the capture program.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;      // image.tap or the port could not be used
constexpr int exit_buffer_full = 2; // the capture stopped early, image written
constexpr int exit_port_lost = 3;   // the port failed mid-capture, image written

// Pushes one bit into the shared accumulator. True when it completed a byte,
// which is then in bit_acc for the caller's destination.
inline bool push_bit(unsigned bit)
{
    bit_acc = static_cast<std::uint8_t>(bit_acc * 2 + bit);
    if (++bit_count < 8)
        return false;
    bit_count = 0;
    return true;
}

// The whole run, from the idle write to the written image; returns the exit status.
int run_transfer();

// Bits received by the capture, before its last byte was completed: known from
// capture_ends() on.
extern unsigned long bits_received;
