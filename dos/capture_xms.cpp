// The capture in extended memory, through the XMS driver (HIMEM.SYS, HIMEMX, DOSBox's
// own): 810,000 bytes do not fit in the program's 64 KB. Bytes go into a small window
// in the low phase of the acknowledge; the window goes out to the XMS block after the
// idle write that fills it. For the image, what went out comes back in, a smaller
// block at a time, beside the window, which holds the rest. When the driver fails to
// take a window, the capture ends there as when the port fails, and the image holds
// everything: what went out before, and the window.
#include <cstdio>
#include <cstdlib>

#include "control/control.h"
#include "dos/runtime/dos.h"
#include "link/link.h"

namespace {

constexpr std::uint32_t window_size = 8192; // even: XMS moves even lengths only
constexpr std::uint32_t back_size = 2048;   // even, and a divisor of window_size
constexpr std::uint16_t block_kb = (capture_capacity + 1023) / 1024;

std::uint8_t window[window_size];
std::uint32_t window_start; // capture index of window[0]; every byte below it is in XMS
std::uint8_t back[back_size]; // for the image: bytes below window_start, back from XMS
std::uint32_t back_start;
std::uint32_t back_filled; // bytes loaded, 0 at first
char store_failure[64];

std::uint32_t xms_entry; // far address of the driver, offset in the low half
std::uint16_t xms_handle;

struct [[gnu::packed]] xms_move {
    std::uint32_t length;
    std::uint16_t source_handle;
    std::uint32_t source_offset; // handle 0: a segment:offset address
    std::uint16_t dest_handle;
    std::uint32_t dest_offset;
};

// A call of the driver: AX=1 on success, BL the error code otherwise.
bool xms(std::uint16_t function, std::uint16_t dx, const void* si, std::uint16_t* dx_out, std::uint8_t* error)
{
    std::uint32_t a = static_cast<std::uint32_t>(function) << 8, b = 0, d = dx;
    std::uint32_t s = offset_of(si);
    asm volatile("lcallw *%[entry]"
                 : "+a"(a), "+b"(b), "+d"(d), "+S"(s)
                 : [entry] "m"(xms_entry)
                 : "ecx", "edi", "memory", "cc");
    if (dx_out != nullptr)
        *dx_out = static_cast<std::uint16_t>(d);
    *error = static_cast<std::uint8_t>(b);
    return (a & 0xFFFF) == 1;
}

std::uint32_t far_address(const void* p)
{
    return (static_cast<std::uint32_t>(program_segment()) << 16) | offset_of(p);
}

// Moves `length` bytes between `buffer` and the XMS block at `at`: true when done, with
// the driver's error code in `error` otherwise.
bool move(bool out, std::uint32_t at, std::uint8_t* buffer, std::uint32_t length, std::uint8_t& error)
{
    xms_move m{};
    m.length = (length + 1) & ~1u;
    if (out) {
        m.source_offset = far_address(buffer);
        m.dest_handle = xms_handle;
        m.dest_offset = at;
    } else {
        m.source_handle = xms_handle;
        m.source_offset = at;
        m.dest_offset = far_address(buffer);
    }
    return xms(0x0B, 0, &m, nullptr, &error);
}

void release()
{
    std::uint8_t error;
    xms(0x0A, xms_handle, nullptr, nullptr, &error);
}

// Before main: no capture without the memory for all of it, and nothing touched yet.
[[gnu::constructor]] void open_store()
{
    std::uint32_t installed = 0x4300;
    asm volatile("int $0x2f" : "+a"(installed) : : "memory");
    if ((installed & 0xFF) != 0x80) {
        std::printf("No extended memory: no XMS driver is loaded\n");
        std::printf("Load HIMEM.SYS (or FreeDOS's HIMEMX.EXE) in CONFIG.SYS and start Morvane again\n");
        std::exit(exit_failed);
    }
    std::uint32_t a = 0x4310, b, es;
    asm volatile("int $0x2f\n\t"
                 "movw %%es, %w1\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es"
                 : "+a"(a), "=r"(es), "=b"(b)
                 :
                 : "memory");
    xms_entry = ((es & 0xFFFF) << 16) | (b & 0xFFFF);
    std::uint8_t error;
    if (!xms(0x09, block_kb, nullptr, &xms_handle, &error)) {
        std::printf("Can't allocate %u KB of extended memory: XMS error %02Xh\n", block_kb, error);
        std::printf("Free extended memory (no RAM disk or disk cache in it) and start Morvane again\n");
        std::exit(exit_failed);
    }
    at_termination(release);
}

} // namespace

void store_captured_byte(std::uint8_t byte)
{
    window[capture_length++ - window_start] = byte;
}

void settle_capture()
{
    if (capture_length - window_start != window_size || store_error != nullptr)
        return;
    std::uint8_t error;
    if (move(true, window_start, window, window_size, error)) {
        window_start += window_size;
        return;
    }
    // The window stays full: no byte more is stored, as the capture ends at the next
    // read of the port.
    std::snprintf(store_failure, sizeof store_failure, "Extended memory failed during the capture: XMS error %02Xh",
                  error);
    store_error = store_failure;
    port_error = store_failure;
}

std::uint8_t captured_byte(std::uint32_t index)
{
    if (index >= window_start)
        return window[index - window_start];
    if (index - back_start >= back_filled) {
        back_start = index - index % back_size;
        back_filled = window_start - back_start < back_size ? window_start - back_start : back_size;
        std::uint8_t error;
        if (!move(false, back_start, back, back_filled, error)) {
            std::printf("Extended memory failed: XMS error %02Xh\n", error);
            std::exit(exit_failed);
        }
    }
    return back[index - back_start];
}
