// The C library functions the capture program uses, exercised the same way on DOS (the
// runtime of dos/runtime/) and on Linux (the system's C library): the two outputs must
// be the same, line for line, and so must the files they leave (check_runtime.sh).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    std::printf("[%s] [%5s] [%-5s] [%.2s] [%c] [%%]\n", "abc", "ab", "ab", "abcdef", 'Z');
    std::printf("[%d] [%d] [%5d] [%-5d] [%05d] [%i]\n", 0, -123, 42, 42, -42, 2147483647);
    std::printf("[%u] [%lu] [%x] [%X] [%08x] [%02X] [%o]\n", 4000000000u, 810000ul, 0xbeefu, 0xbeefu, 0x1fu, 7u, 8u);

    char text[8];
    volatile std::size_t room = sizeof text; // cut short on purpose
    int n = std::snprintf(text, room, "%s-%d", "capture", 810000);
    std::printf("snprintf: %d [%s]\n", n, text);
    n = std::snprintf(nullptr, 0, "%lu", 4294967295ul);
    std::printf("snprintf, no room: %d\n", n);

    char block[10];
    std::memset(block, 'x', sizeof block);
    std::memcpy(block, "012345", 6);
    std::memmove(block + 2, block, 6);
    std::printf("memset, memcpy, memmove: %.10s\n", block);

    // Files: created and cut, bytes unchanged in binary mode, update in place; the
    // script compares what they hold.
    std::FILE* f = std::fopen("rt.bin", "wb");
    std::fputs("hello\n", f);
    std::fputc(0, f);
    const std::size_t written = std::fwrite("abcd", 2, 2, f);
    std::printf("fwrite %u\n", static_cast<unsigned>(written));
    const int flushed = std::fflush(f);
    const int error = std::ferror(f);
    std::printf("fflush %d, ferror %d, fclose %d\n", flushed, error, std::fclose(f));
    f = std::fopen("rt.bin", "r+b");
    std::printf("fseek to the end %d\n", std::fseek(f, 0, SEEK_END));
    std::fseek(f, 1, SEEK_SET);
    std::fputc('E', f);
    std::fclose(f);
    f = std::fopen("cut.bin", "wb");
    std::fputs("to be cut", f);
    std::fclose(f);
    f = std::fopen("cut.bin", "wb");
    std::fclose(f);
    errno = 0;
    f = std::fopen("missing.bin", "rb");
    std::printf("missing.bin: %s, %s\n", f == nullptr ? "no stream" : "a stream", std::strerror(errno));
    std::printf("strerror(ENOSPC): %s\n", std::strerror(ENOSPC));
    std::fputs("and a last line without its newline, flushed by exit", stdout);
    std::exit(5);
}
