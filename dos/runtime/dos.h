// The DOS calls the runtime makes. A .COM program: CS = DS = ES = SS, and every
// pointer is an offset into that one segment.
#pragma once

#include <cstdint>

struct dos_regs {
    std::uint16_t ax, bx, cx, dx, si, di;
};

// INT 21h with these registers, which take DOS's results. True when DOS reports an
// error (carry set); the DOS error code is then in ax.
inline bool int21(dos_regs& r)
{
    std::uint32_t a = r.ax, b = r.bx, c = r.cx, d = r.dx, s = r.si, i = r.di;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(s), "+D"(i), "=@ccc"(carry)
                 :
                 : "memory");
    r = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c),
         static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(i)};
    return carry;
}

inline std::uint16_t offset_of(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

inline std::uint16_t program_segment()
{
    std::uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// errno from a DOS error code.
void set_errno_from_dos(std::uint16_t code);

// Flushes every stream and closes every file (exit's last step).
void close_streams();

// Ends the process through INT 21h AH=4Ch, after the releases registered below; no
// flush, no atexit functions (exit does those first).
[[noreturn]] void dos_terminate(int status);

// What must be given back to the system however the program ends (exit, abort, a
// signal): extended memory, above all, which DOS does not reclaim.
void at_termination(void (*release)());
