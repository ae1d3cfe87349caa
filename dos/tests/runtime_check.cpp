// The C library functions the capture program may use, exercised the same way on DOS
// (the runtime of dos/runtime/) and on Linux (the system's C library): the two outputs
// must be the same, line for line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::sig_atomic_t caught;

void on_signal(int sig)
{
    caught = sig;
}

void first_at_exit()
{
    std::printf("atexit: registered first, runs last\n");
    std::fputs("and a last line without its newline", stdout);
}

void second_at_exit()
{
    std::printf("atexit: registered second, runs first\n");
}

void show_file(const char* name)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) {
        std::printf("cannot open %s: %s\n", name, std::strerror(errno));
        return;
    }
    std::printf("%s:", name);
    for (int c; (c = std::fgetc(f)) != EOF;)
        std::printf(" %02x", c);
    std::printf(" (eof %d, error %d)\n", std::feof(f) != 0, std::ferror(f) != 0);
    std::fclose(f);
}

} // namespace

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

    std::printf("strlen %u, strcmp %d %d %d, strncmp %d %d\n", static_cast<unsigned>(std::strlen("image.tap")),
                std::strcmp("abc", "abc"), std::strcmp("abc", "abd") < 0, std::strcmp("b", "abc") > 0,
                std::strncmp("image.tap", "image.wav", 6), std::strncmp("ab", "ac", 2) < 0);
    char block[10];
    std::memset(block, 'x', sizeof block);
    std::memcpy(block, "012345", 6);
    std::memmove(block + 2, block, 6);
    std::printf("memset, memcpy, memmove: %.10s\n", block);

    // Files: created and cut, bytes unchanged in binary mode, position, update in place.
    std::FILE* f = std::fopen("rt.bin", "wb");
    std::fputs("hello\n", f);
    std::fputc(0, f);
    const std::size_t written = std::fwrite("abcd", 2, 2, f);
    std::printf("fwrite %u, ftell %ld\n", static_cast<unsigned>(written), std::ftell(f));
    const int flushed = std::fflush(f);
    const int error = std::ferror(f);
    std::printf("fflush %d, ferror %d, fclose %d\n", flushed, error, std::fclose(f));
    f = std::fopen("rt.bin", "r+b");
    std::fseek(f, 0, SEEK_END);
    std::printf("size %ld\n", std::ftell(f));
    std::fseek(f, 1, SEEK_SET);
    std::fputc('E', f);
    std::fclose(f);
    show_file("rt.bin");
    f = std::fopen("rt.bin", "wb");
    std::fclose(f);
    show_file("rt.bin");
    errno = 0;
    f = std::fopen("missing.bin", "rb");
    std::printf("missing.bin: %s, %s\n", f == nullptr ? "no stream" : "a stream", std::strerror(errno));
    std::printf("strerror(ENOSPC): %s\n", std::strerror(ENOSPC));

    // Signals raised by the program itself.
    std::printf("signal: %d\n", std::signal(SIGTERM, on_signal) == SIG_DFL);
    std::raise(SIGTERM);
    std::printf("raise(SIGTERM): handler saw %d\n", static_cast<int>(caught));
    caught = 0;
    std::raise(SIGTERM);
    std::printf("raise(SIGTERM) again: handler saw %d\n", static_cast<int>(caught));
    std::signal(SIGINT, SIG_IGN);
    std::printf("raise(SIGINT) ignored: %d\n", std::raise(SIGINT));

    std::atexit(first_at_exit);
    std::atexit(second_at_exit);
    std::exit(5);
}
