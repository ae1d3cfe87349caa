/*
 * Gives the runtime its memory functions, the errno variable and the two tables around it. When a
 * DOS call fails, the stream code passes the code from AX to set_errno_from_dos, which stores the
 * matching errno value; strerror later turns such a value into text. A short write bypasses the
 * first table, since the stream code sets ENOSPC itself.
 */
#include <cerrno>
#include <cstring>

#include "dos/runtime/dos.h"

extern "C" {

int errno;

// The compiler calls these four on its own, for copies and clears of objects.
void* memcpy(void* to, const void* from, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    while (n-- != 0)
        *t++ = *f++;
    return to;
}

void* memmove(void* to, const void* from, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    // memcpy above goes upwards a byte at a time, so with the target at or below the source each
    // byte is read before it is overwritten. This branch depends on that order.
    if (t <= f)
        return memcpy(to, from, n);
    // With the target above the source the copy must run from the end: moving "012345" up by 2
    // gives "01012345", where an upward copy would repeat "01".
    while (n-- != 0)
        t[n] = f[n];
    return to;
}

void* memset(void* to, int value, size_t n)
{
    auto* t = static_cast<unsigned char*>(to);
    while (n-- != 0)
        *t++ = static_cast<unsigned char>(value);
    return to;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7F; n of 0 counts as equal.
    for (; n != 0; --n, ++x, ++y)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

// The results are string literals with the const cast away, so callers must not write to them.
char* strerror(int error)
{
    switch (error) {
    case 0: return const_cast<char*>("Success");
    case ENOENT: return const_cast<char*>("No such file or directory");
    case EIO: return const_cast<char*>("Input/output error");
    case EBADF: return const_cast<char*>("Bad file descriptor");
    case ENOMEM: return const_cast<char*>("Not enough memory");
    case EACCES: return const_cast<char*>("Permission denied");
    case EEXIST: return const_cast<char*>("File exists");
    case EINVAL: return const_cast<char*>("Invalid argument");
    case EMFILE: return const_cast<char*>("Too many open files");
    case ENOSPC: return const_cast<char*>("No space left on device");
    case ESPIPE: return const_cast<char*>("Illegal seek");
    case ERANGE: return const_cast<char*>("Result out of range");
    default: return const_cast<char*>("Unknown error");
    }
}

} // extern "C"

// Several DOS codes share one errno value, so the original code cannot be recovered from it; a
// code not listed becomes EIO.
void set_errno_from_dos(std::uint16_t code)
{
    switch (code) {
    case 0x02: case 0x03: errno = ENOENT; break;
    case 0x04: errno = EMFILE; break;
    case 0x05: case 0x20: case 0x21: errno = EACCES; break;
    case 0x06: errno = EBADF; break;
    case 0x08: errno = ENOMEM; break;
    case 0x50: errno = EEXIST; break;
    case 0x01: case 0x0C: errno = EINVAL; break;
    default: errno = EIO; break;
    }
}
