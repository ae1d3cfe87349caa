// Streams over DOS file handles: a write buffer each, a text mode that ends lines in
// CR LF (the console's streams), and reads straight from DOS.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/runtime/dos.h"

struct FILE {
    int handle;                // -1: the slot is free
    bool text;                 // "\n" goes out as "\r\n"
    bool line_buffered;        // flushed at every "\n" (the console's streams)
    bool error;
    bool eof;
    unsigned size;             // of buf
    unsigned pending;          // bytes in buf not yet handed to DOS
    unsigned char* buf;
};

namespace {

constexpr int file_slots = FOPEN_MAX - 2;
constexpr unsigned console_buffer = 128;

unsigned char stdout_buf[console_buffer];
unsigned char file_bufs[file_slots][BUFSIZ];

FILE streams[FOPEN_MAX] = {
    {1, true, true, false, false, console_buffer, 0, stdout_buf},
    {2, true, true, false, false, 0, 0, nullptr}, // unbuffered
    {-1, false, false, false, false, BUFSIZ, 0, file_bufs[0]},
    {-1, false, false, false, false, BUFSIZ, 0, file_bufs[1]},
    {-1, false, false, false, false, BUFSIZ, 0, file_bufs[2]},
    {-1, false, false, false, false, BUFSIZ, 0, file_bufs[3]},
};
static_assert(file_slots == 4, "one buffer for every slot");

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
FILE* const dos_stderr = &streams[1];

// "r", "w", with "+" and "b" in any order after them; no "t" translation for files.
FILE* fopen(const char* name, const char* mode)
{
    FILE* f = nullptr;
    for (int i = 2; i < FOPEN_MAX; ++i)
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
    f->eof = false;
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

int putchar(int c)
{
    return fputc(c, stdout);
}

int fputs(const char* s, FILE* f)
{
    for (; *s != '\0'; ++s)
        if (!put(f, static_cast<unsigned char>(*s)))
            return EOF;
    return 0;
}

int puts(const char* s)
{
    return fputs(s, stdout) == EOF || fputc('\n', stdout) == EOF ? EOF : 0;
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

int fgetc(FILE* f)
{
    unsigned char c;
    return fread(&c, 1, 1, f) == 1 ? c : EOF;
}

size_t fread(void* data, size_t size, size_t count, FILE* f)
{
    if (!flush_pending(f))
        return 0;
    auto* p = static_cast<unsigned char*>(data);
    size_t total = size * count, done = 0;
    while (done < total) {
        const unsigned chunk = total - done > 0x8000 ? 0x8000 : static_cast<unsigned>(total - done);
        dos_regs r{0x3F00, static_cast<std::uint16_t>(f->handle), static_cast<std::uint16_t>(chunk), offset_of(p + done), 0, 0};
        if (int21(r)) {
            set_errno_from_dos(r.ax);
            f->error = true;
            break;
        }
        done += r.ax;
        if (r.ax < chunk) {
            f->eof = true;
            break;
        }
    }
    return size == 0 ? 0 : done / size;
}

int fseek(FILE* f, long offset, int whence)
{
    long at;
    if (!flush_pending(f) || !dos_seek(f, offset, whence, &at))
        return -1;
    f->eof = false;
    return 0;
}

long ftell(FILE* f)
{
    long at;
    if (!dos_seek(f, 0, SEEK_CUR, &at))
        return -1;
    return at + static_cast<long>(f->pending);
}

void rewind(FILE* f)
{
    fseek(f, 0, SEEK_SET);
    clearerr(f);
}

// Every stream keeps the buffer it has; only the flushing changes.
int setvbuf(FILE* f, char*, int mode, size_t)
{
    if (!flush_pending(f))
        return EOF;
    f->line_buffered = mode == _IOLBF;
    if (mode == _IONBF)
        f->size = 0;
    return 0;
}

int remove(const char* name)
{
    dos_regs r{0x4100, 0, 0, offset_of(name), 0, 0};
    if (int21(r)) {
        set_errno_from_dos(r.ax);
        return -1;
    }
    return 0;
}

void perror(const char* text)
{
    if (text != nullptr && *text != '\0') {
        fputs(text, stderr);
        fputs(": ", stderr);
    }
    fputs(strerror(errno), stderr);
    fputc('\n', stderr);
}

int ferror(FILE* f)
{
    return f->error ? 1 : 0;
}

int feof(FILE* f)
{
    return f->eof ? 1 : 0;
}

void clearerr(FILE* f)
{
    f->error = false;
    f->eof = false;
}

} // extern "C"

void close_streams()
{
    fflush(stdout);
    fflush(stderr);
    for (int i = 2; i < FOPEN_MAX; ++i)
        if (streams[i].handle >= 0)
            fclose(&streams[i]);
}
