// Streams over DOS file handles, for writing: a buffer each, and a text mode that ends
// lines in CR LF (standard output's). One file at a time: the capture program opens
// no more.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/runtime/dos.h"

struct FILE {
    int handle;                // -1: the slot is free
    bool text;                 // "\n" goes out as "\r\n"
    bool line_buffered;        // flushed at every "\n" (the console's streams)
    bool error;
    unsigned size;             // of buf
    unsigned pending;          // bytes in buf not yet handed to DOS
    unsigned char* buf;
};

namespace {

constexpr unsigned console_buffer = 128;

unsigned char stdout_buf[console_buffer];
unsigned char file_buf[BUFSIZ];

FILE streams[FOPEN_MAX] = {
    {1, true, true, false, console_buffer, 0, stdout_buf},
    {-1, false, false, false, BUFSIZ, 0, file_buf},
};

// Hands n bytes to DOS. A short count is a full disk (DOS gives no error for it).
bool dos_write(FILE* f, const void* data, unsigned n)
{
    if (n == 0)
        return true;
    dos_regs r{0x4000, static_cast<std::uint16_t>(f->handle), static_cast<std::uint16_t>(n), offset_of(data), 0, 0};
    if (int21(r)) {
        set_errno_from_dos(r.ax);
    } else if (r.ax != n) {
        errno = ENOSPC;
    } else {
        return true;
    }
    f->error = true;
    return false;
}

bool flush_pending(FILE* f)
{
    const unsigned n = f->pending;
    f->pending = 0;
    return dos_write(f, f->buf, n);
}

bool put_raw(FILE* f, unsigned char c)
{
    if (f->size == 0)
        return dos_write(f, &c, 1);
    if (f->pending == f->size && !flush_pending(f))
        return false;
    f->buf[f->pending++] = c;
    return true;
}

bool put(FILE* f, unsigned char c)
{
    if (f->text && c == '\n' && !put_raw(f, '\r'))
        return false;
    if (!put_raw(f, c))
        return false;
    return !(f->line_buffered && c == '\n') || flush_pending(f);
}

bool dos_seek(FILE* f, long offset, int whence, long* at)
{
    const auto o = static_cast<unsigned long>(offset);
    dos_regs r{static_cast<std::uint16_t>(0x4200 | whence), static_cast<std::uint16_t>(f->handle),
               static_cast<std::uint16_t>(o >> 16), static_cast<std::uint16_t>(o), 0, 0};
    if (int21(r)) {
        set_errno_from_dos(r.ax);
        return false;
    }
    *at = static_cast<long>((static_cast<unsigned long>(r.dx) << 16) | r.ax);
    return true;
}

bool dos_close(int handle)
{
    dos_regs r{0x3E00, static_cast<std::uint16_t>(handle), 0, 0, 0, 0};
    if (int21(r)) {
        set_errno_from_dos(r.ax);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

FILE* const dos_stdout = &streams[0];

// "r", "w", with "+" and "b" in any order after them; no "t" translation for files.
FILE* fopen(const char* name, const char* mode)
{
    FILE* f = nullptr;
    for (int i = 1; i < FOPEN_MAX; ++i)
        if (streams[i].handle < 0) {
            f = &streams[i];
            break;
        }
    if (f == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    const bool update = mode[0] != '\0' && (mode[1] == '+' || (mode[1] != '\0' && mode[2] == '+'));
    dos_regs r{0, 0, 0, offset_of(name), 0, 0};
    if (mode[0] == 'w') {
        r.ax = 0x3C00; // create, or cut to length 0; cx = 0: a normal file
    } else if (mode[0] == 'r') {
        r.ax = update ? 0x3D02 : 0x3D00;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    if (int21(r)) {
        set_errno_from_dos(r.ax);
        return nullptr;
    }
    f->handle = r.ax;
    f->text = false;
    f->line_buffered = false;
    f->error = false;
    f->pending = 0;
    return f;
}

int fflush(FILE* f)
{
    if (f == nullptr) {
        int result = 0;
        for (FILE& s : streams)
            if (s.handle >= 0 && fflush(&s) != 0)
                result = EOF;
        return result;
    }
    return flush_pending(f) ? 0 : EOF;
}

int fclose(FILE* f)
{
    const bool flushed = flush_pending(f);
    const bool closed = dos_close(f->handle);
    f->handle = -1;
    return flushed && closed ? 0 : EOF;
}

int fputc(int c, FILE* f)
{
    return put(f, static_cast<unsigned char>(c)) ? static_cast<unsigned char>(c) : EOF;
}

int fputs(const char* s, FILE* f)
{
    for (; *s != '\0'; ++s)
        if (!put(f, static_cast<unsigned char>(*s)))
            return EOF;
    return 0;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* f)
{
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t total = size * count;
    for (size_t i = 0; i < total; ++i)
        if (!put(f, p[i]))
            return size == 0 ? 0 : i / size;
    return count;
}

int fseek(FILE* f, long offset, int whence)
{
    long at;
    if (!flush_pending(f) || !dos_seek(f, offset, whence, &at))
        return -1;
    return 0;
}

int ferror(FILE* f)
{
    return f->error ? 1 : 0;
}

} // extern "C"

void close_streams()
{
    fflush(stdout);
    for (int i = 1; i < FOPEN_MAX; ++i)
        if (streams[i].handle >= 0)
            fclose(&streams[i]);
}
