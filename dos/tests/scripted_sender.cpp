// A sender played in place of the port, for a build of the core on either system: the
// same bits, clocked the same way, so that the two images can be compared byte for
// byte. It reads "BITS SEED HOLD" from sender.cfg at the first call: BITS bits, from
// SEED (0: all 0, 1: all 1, else a xorshift sequence); HOLD 1 keeps the last clock
// asserted for ever. The key is waiting once every bit has been taken. Any call out
// of the protocol ends the program with status 9 and says why. On DOS a fourth number,
// SHRINK, makes extended memory fail: once that many bits are taken, the capture's
// XMS block is cut to 16 KB, so that the driver refuses every window after the
// second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "link/link.h"
#ifdef MORVANE_CAPTURE_STORE
#include "dos/runtime/dos.h"
#endif

namespace {

std::uint32_t bits, sent, seed, noise, shrink_at;
bool hold, loaded, asserted, acking, data;
int released_reads; // reads that showed the clock released since the last bit

[[noreturn]] void violation(const char* what)
{
    std::printf("scripted sender: %s after %lu bits\n", what, static_cast<unsigned long>(sent));
    std::exit(9);
}

// sender.cfg's text, at most a line.
char config[64];
unsigned config_at;

std::uint32_t number()
{
    std::uint32_t n = 0;
    while (config[config_at] == ' ' || config[config_at] == '\n' || config[config_at] == '\r')
        ++config_at;
    for (; config[config_at] >= '0' && config[config_at] <= '9'; ++config_at)
        n = n * 10 + static_cast<std::uint32_t>(config[config_at] - '0');
    return n;
}

// DOS's runtime reads nothing (the capture program reads no file): DOS itself does.
bool read_config()
{
#ifdef MORVANE_CAPTURE_STORE
    dos_regs r{0x3D00, 0, 0, offset_of("sender.cfg"), 0, 0};
    if (int21(r))
        return false;
    const std::uint16_t handle = r.ax;
    r = {0x3F00, handle, sizeof config - 1, offset_of(config), 0, 0};
    const bool read = !int21(r);
    r = {0x3E00, handle, 0, 0, 0, 0};
    int21(r);
    return read;
#else
    std::FILE* f = std::fopen("sender.cfg", "rb");
    if (f == nullptr)
        return false;
    const bool read = std::fread(config, 1, sizeof config - 1, f) > 0 || std::ferror(f) == 0;
    std::fclose(f);
    return read;
#endif
}

void load()
{
    if (loaded)
        return;
    loaded = true;
    if (!read_config())
        violation("no sender.cfg");
    bits = number();
    seed = number();
    hold = number() != 0;
    shrink_at = number();
}

#ifdef MORVANE_CAPTURE_STORE
// The XMS driver's function `ah`, DX the handle, BX an argument: AX=1 on success;
// DX holds a size in KB after function 0Eh.
bool xms_call(std::uint32_t ah, std::uint32_t& dx, std::uint32_t bx)
{
    std::uint32_t a = 0x4310, b = 0, es = 0;
    asm volatile("int $0x2f\n\t"
                 "movw %%es, %w1\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es"
                 : "+a"(a), "=r"(es), "=b"(b)
                 :
                 : "memory");
    const std::uint32_t entry = ((es & 0xFFFF) << 16) | (b & 0xFFFF);
    a = ah << 8;
    b = bx;
    asm volatile("lcallw *%[entry]" : "+a"(a), "+b"(b), "+d"(dx) : [entry] "m"(entry) : "ecx", "esi", "edi", "memory", "cc");
    return (a & 0xFFFF) == 1;
}

// The capture's block is the one of 792 KB.
void shrink_capture_block()
{
    for (std::uint32_t handle = 1; handle < 256; ++handle) {
        std::uint32_t dx = handle;
        if (xms_call(0x0E, dx, 0) && (dx & 0xFFFF) == 792) {
            dx = handle;
            if (!xms_call(0x0F, dx, 16))
                violation("the XMS block could not be cut");
            return;
        }
    }
    violation("no XMS block of 792 KB");
}
#else
void shrink_capture_block() {}
#endif

bool next_bit()
{
    if (seed <= 1)
        return seed == 1;
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return (seed & 0x100) != 0;
}

} // namespace

void write_data(std::uint8_t value)
{
    load();
    if (value == 0x00) {
        if (!asserted || acking)
            violation("acknowledge without a clock");
        acking = true;
    } else if (value == 0xFF) {
        if (acking) {
            acking = false;
            ++sent;
            if (shrink_at != 0 && sent == shrink_at)
                shrink_capture_block();
            if (!(hold && sent == bits))
                asserted = false;
            released_reads = 0;
        }
    } else {
        violation("data register written with neither 0x00 nor 0xFF");
    }
}

std::uint8_t read_status()
{
    load();
    if (acking)
        violation("status read during the acknowledge");
    // A new clock after a few reads that saw the release (0 to 2, changing).
    if (!asserted && sent < bits && released_reads > static_cast<int>(sent % 3)) {
        asserted = true;
        data = next_bit();
    }
    if (!asserted)
        ++released_reads;
    noise = noise * 1103515245u + 12345u;
    return static_cast<std::uint8_t>((asserted ? 0x80 : 0) | (data ? 0x08 : 0) | ((noise >> 16) & 0x77));
}

bool key_waiting()
{
    load();
    if (acking)
        violation("keyboard polled during the acknowledge");
    return sent == bits;
}
