// morvane-image: a pulse image into the files Oric emulators and real Orics load,
// with a report of every damaged spot on the tape.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/sources/recording_decode.h"
#include "tape/report/recording_report.h"
#include "tape/report/report.h"
#include "tape/report/report_json.h"
#include "tape/format/wav.h"
#include "tape/report/map_svg.h"
#include "tape/merge/merge.h"
#include "tape/report/merge_report.h"
#include "tools/file_kind.h"
#include "tools/page_command.h"
#include "tools/screen_command.h"

namespace {

constexpr int exit_clean = 0;
constexpr int exit_damaged = 1;
constexpr int exit_usage = 2; // also a file that cannot be read or written

const char usage_lines[] = "usage: morvane-image info [--json] IMAGE...\n"
                           "       morvane-image tap IMAGE... OUT\n"
                           "       morvane-image wav [--rate HZ] IMAGE OUT\n"
                           "       morvane-image map IMAGE OUT.svg\n"
                           "       morvane-image screen [--scale N] IMAGE FILE_NUMBER OUT.png\n"
                           "       morvane-image page IMAGE... OUT.html\n"
                           "       morvane-image page DIR OUT.html\n"
                           "       morvane-image --help | --version\n";

const char help_text[] =
    "\n"
    "Finds the Oric files on a tape captured by morvane, in fast or slow format, and\n"
    "reports every damaged spot.\n"
    "\n"
    "  info  print what is on the tape and what is damaged\n"
    "  tap   write the files found as one .TAP, and print the same report\n"
    "  wav   write the image as audio (mono, 8-bit), for emulators and real Orics\n"
    "  map   draw the tape as an SVG picture: the files on a time axis, and where\n"
    "        they are damaged\n"
    "  screen  draw one file's screen (HIRES or TEXT) as a PNG picture, 240 pixels\n"
    "        wide; FILE_NUMBER as the report numbers files, from 1\n"
    "  page  write the tape's page: one HTML file with its map, its files, their\n"
    "        damaged bytes in hex and their screens, to open in a browser; of a DIR,\n"
    "        every capture and recording in it, each in its section\n"
    "\n"
    "Several IMAGEs given to info, tap or page are passes of one tape: they are\n"
    "merged, each byte taken from a pass where it is sound, the majority where passes\n"
    "disagree.\n"
    "\n"
    "IMAGE is told by its content, never by its name: a capture, or a sound recording\n"
    "of the tape (WAV, FLAC or AIFF, 8 to 192 kHz, mono or stereo), decoded as a\n"
    "capture is, with its own times (mm:ss.sss); an Oric .TAP is refused. An OUT that\n"
    "holds a capture, a sound recording or what another command writes is kept, and\n"
    "so is an existing file that tap would replace with no file: --force writes it\n"
    "all the same.\n"
    "\n"
    "IMAGE and OUT are file names, or - for standard input and standard output (the\n"
    "report then goes to standard error). IMAGE may be a pipe. OUT is replaced only\n"
    "once it is complete.\n"
    "\n"
    "  --json                info: the whole report as one JSON document, every spot\n"
    "  --rate HZ, --rate=HZ  the WAV's sample rate, 4800 (the default) to 384000\n"
    "  --scale N             screen: each screen pixel N x N, 1 (the default) to 16\n"
    "  --force               tap, wav, map, screen, page: replace OUT even where it\n"
    "                        looks a mix-up\n"
    "  --channel C           a stereo recording's channel: left, right or mix (the\n"
    "                        default: the one with the stronger tape signal)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "  --                    what follows are file names, even those starting with -\n"
    "\n"
    "Exit status: 0 every file decoded clean (wav: the audio was written); 1 something\n"
    "in a file damaged or no file found, the output still written (info, tap, map,\n"
    "page); 2 bad usage, a file that cannot be read or written, or a mix-up refused.\n"
    "screen: 0 once the picture is written, 2 with the reason (a file that is no\n"
    "screen). See morvane-image(1).\n";

int bad_usage(const std::string& what)
{
    std::fprintf(stderr, "morvane-image: %s\n%sTry 'morvane-image --help' for more.\n", what.c_str(), usage_lines);
    return exit_usage;
}

int cannot(const char* what, const std::string& name)
{
    std::fprintf(stderr, "morvane-image: cannot %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    return exit_usage;
}

bool parse_rate(const std::string& text, std::uint32_t& rate)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || value < 4800 || value > 384000)
        return false;
    rate = static_cast<std::uint32_t>(value);
    return true;
}

// The temporary file beside OUT while it is written, removed if a signal ends the program.
char temp_path[PATH_MAX];
volatile sig_atomic_t temp_exists;
const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};

extern "C" void remove_temp_and_die(int sig)
{
    if (temp_exists)
        unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_fatal_signals()
{
    for (const int sig : fatal_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us (nohup): stays ignored
        struct sigaction sa = {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Holds the fatal signals off while the temporary file comes into being or is renamed,
// so that temp_exists always says whether it is there.
struct signals_held {
    sigset_t old;
    signals_held()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : fatal_signals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

struct image_input {
    std::string name; // for messages
    std::FILE* stream = nullptr;
    recording_image recording; // a sound recording's: what it was read as
    struct stat st = {};
    file_kind kind = file_kind::empty; // from its first bytes
};

// Opens the image without ever blocking on a FIFO before it is known to be one; a FIFO
// or a pipe is then read as a stream, once a writer has come.
int open_image(const std::string& path, image_input& in)
{
    const bool standard = path == "-";
    in.name = standard ? "standard input" : path;
    const int fd = standard ? 0 : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannot("open", in.name);
    if (fstat(fd, &in.st) != 0)
        return cannot("read", in.name);
    if (S_ISDIR(in.st.st_mode)) {
        errno = EISDIR;
        return cannot("read", in.name);
    }
    const bool stream = S_ISFIFO(in.st.st_mode) || S_ISSOCK(in.st.st_mode);
    if (!stream && !S_ISREG(in.st.st_mode)) {
        if (standard && isatty(fd))
            std::fprintf(stderr, "morvane-image: standard input is a terminal; give the image as a file or through a pipe\n");
        else
            std::fprintf(stderr, "morvane-image: cannot read %s: not a regular file or a pipe\n", in.name.c_str());
        return exit_usage;
    }
    if (!standard) {
        // An empty FIFO with no writer yet reads as its end: wait for the writer.
        struct pollfd p = {fd, POLLIN, 0};
        while (stream && poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    in.stream = fdopen(fd, "rb");
    if (in.stream == nullptr)
        return cannot("read", in.name);
    return exit_clean;
}

struct output {
    std::string name;   // for messages
    std::string target; // renamed over when complete; empty when written in place
    std::FILE* stream = nullptr;
    bool standard = false;
};

// OUT is written to a new file beside it, in the same directory so that the rename
// is atomic; a device or a FIFO named as OUT is written in place.
int open_output(const std::string& path, output& out)
{
    if (path == "-") {
        out.name = "standard output";
        out.stream = stdout;
        out.standard = true;
        return exit_clean;
    }
    out.name = path;
    std::string target = path;
    const mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask; // as for any new file
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr)
            target = resolved; // the file the link points to is replaced, the link kept
    }
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return cannot("create", out.name);
        }
        if (!S_ISREG(st.st_mode)) {
            out.stream = std::fopen(path.c_str(), "wb");
            return out.stream != nullptr ? exit_clean : cannot("open", out.name);
        }
        if (access(target.c_str(), W_OK) != 0)
            return cannot("write", out.name); // as opening it for writing would refuse
        mode = st.st_mode & 0777; // a replaced file keeps its permissions
        owner = st.st_uid;
        group = st.st_gid;
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(dir.size()).substr(0, 200);
    const std::string name = dir + "." + base + ".XXXXXX";
    if (name.size() >= sizeof temp_path) {
        errno = ENAMETOOLONG;
        return cannot("create", out.name);
    }
    int fd;
    {
        signals_held held;
        std::memcpy(temp_path, name.c_str(), name.size() + 1);
        fd = mkostemp(temp_path, O_CLOEXEC);
        temp_exists = fd >= 0;
    }
    if (fd < 0)
        return cannot("create", out.name);
    out.target = target;
    // The replaced file's owner where we may give it (as root); else at least its group.
    if (owner != static_cast<uid_t>(-1) && fchown(fd, owner, group) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), group);
    if (fchmod(fd, mode) != 0 || (out.stream = fdopen(fd, "wb")) == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp_path);
        temp_exists = 0;
        errno = error;
        return cannot("create", out.name);
    }
    return exit_clean;
}

void discard_output(output& out)
{
    if (!out.standard && out.stream != nullptr)
        std::fclose(out.stream);
    out.stream = nullptr;
    if (!out.target.empty()) {
        signals_held held;
        unlink(temp_path);
        temp_exists = 0;
    }
}

// Everything written, flushed and closed, then the rename: only now is OUT replaced.
int commit_output(output& out)
{
    if (std::fflush(out.stream) != 0 || std::ferror(out.stream)) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("write", out.name);
    }
    if (out.standard)
        return exit_clean;
    const int closed = std::fclose(out.stream);
    out.stream = nullptr;
    if (closed != 0) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("write", out.name);
    }
    if (out.target.empty())
        return exit_clean;
    signals_held held;
    if (rename(temp_path, out.target.c_str()) != 0) {
        const int error = errno;
        unlink(temp_path);
        temp_exists = 0;
        errno = error;
        return cannot("write", out.name);
    }
    temp_exists = 0;
    return exit_clean;
}

int no_tape_signal(const image_input& image)
{
    std::fprintf(stderr, "morvane-image: no Oric tape signal found in %s: is it the right channel? (--channel)\n",
                 image.name.c_str());
    const float peak = image.recording.facts.peak;
    if (peak == 0)
        std::fprintf(stderr, "It is silent throughout.\n");
    else if (peak < 0.03f) // below what the tape input reads
        std::fprintf(stderr, "Its loudest sample is at %s: record it louder, peaking about -6 dBFS.\n",
                     peak_text(peak).c_str());
    return exit_usage;
}

int write_wav_file(image_input& image, const std::string& out_path, std::uint32_t rate, std::FILE* talk,
                   bool keep_existing_if_empty)
{
    const std::uint64_t limit = wav_max_image_bytes(rate);
    const bool regular = S_ISREG(image.st.st_mode);
    std::uint64_t bytes = 0;
    if (regular) {
        // From where the stream stands: standard input may have been read from already.
        const off_t at = lseek(fileno(image.stream), 0, SEEK_CUR);
        bytes = static_cast<std::uint64_t>(image.st.st_size - (at > 0 && at <= image.st.st_size ? at : 0));
    }
    std::vector<std::uint8_t> held; // a stream's image: its length goes in the header first
    if (!regular) {
        std::uint8_t block[1 << 16];
        for (std::size_t n; held.size() <= limit && (n = std::fread(block, 1, sizeof block, image.stream)) > 0;)
            held.insert(held.end(), block, block + n);
        if (std::ferror(image.stream))
            return cannot("read", image.name);
        bytes = held.size();
        // A recording read through says, before anything is written, whether a tape is in it.
        if (image.recording.state != nullptr && std::feof(image.stream) && !recording_image_found(image.recording))
            return no_tape_signal(image);
    }
    if (bytes > limit) {
        std::fprintf(stderr, "morvane-image: %s is too long for one WAV file at %u Hz\n", image.name.c_str(), rate);
        return exit_usage;
    }
    if (bytes == 0 && keep_existing_if_empty) {
        std::fprintf(stderr, "morvane-image: %s is empty, so %s was left as it was: audio of nothing would empty it\n"
                             "Is it the capture you meant? Add --force to write the empty WAV all the same.\n",
                     image.name.c_str(), out_path.c_str());
        return exit_usage;
    }
    output out;
    if (const int status = open_output(out_path, out))
        return status;
    errno = 0;
    const bool written = regular ? write_wav(image.stream, bytes, rate, out.stream) : write_wav(held, rate, out.stream);
    if (!written) {
        const int error = errno;
        const bool read_failed = regular && std::ferror(image.stream), image_ended = regular && std::feof(image.stream);
        discard_output(out);
        errno = error;
        if (read_failed)
            return cannot("read", image.name);
        if (image_ended) {
            std::fprintf(stderr, "morvane-image: cannot read %s: it ended before its %llu bytes; was it changed meanwhile?\n",
                         image.name.c_str(), static_cast<unsigned long long>(bytes));
            return exit_usage;
        }
        return cannot("write", out.name);
    }
    if (const int status = commit_output(out))
        return status;
    std::fprintf(talk, "Wrote %s: %llu samples at %u Hz, %.3f s\n", out.name.c_str(),
                 static_cast<unsigned long long>(wav_samples(bytes * 8, rate)), rate,
                 static_cast<double>(bytes * 8) / image_bits_per_second);
    return exit_clean;
}

// The .TAP written straight from the report's files.
int write_tap_file(const tape_report& report, output& out, std::FILE* talk)
{
    std::size_t bytes = 0;
    for (const found_file& f : report.files) {
        if (!write_tap(f.file, out.stream)) {
            const int error = errno;
            discard_output(out);
            errno = error;
            return cannot("write", out.name);
        }
        bytes += static_cast<std::size_t>(tap_data_offset(f.file)) + f.file.data.size();
    }
    if (const int status = commit_output(out))
        return status;
    std::fprintf(talk, "Wrote %s: %zu %s, %zu bytes\n", out.name.c_str(), report.files.size(),
                 report.files.size() == 1 ? "file" : "files", bytes);
    return exit_clean;
}

// A stream whose first bytes were read to tell its kind: they are served again
// before the rest of the pipe. There is one image, so one of these.
struct sniffed_stream {
    std::vector<std::uint8_t> first;
    std::size_t served = 0;
    int fd = -1;
    std::FILE* under = nullptr; // closed with it
} sniffed;

extern "C" ssize_t sniffed_read(void* cookie, char* buf, size_t size)
{
    sniffed_stream& s = *static_cast<sniffed_stream*>(cookie);
    if (s.served < s.first.size()) {
        const std::size_t n = std::min(size, s.first.size() - s.served);
        std::memcpy(buf, s.first.data() + s.served, n);
        s.served += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t n;
    while ((n = read(s.fd, buf, size)) < 0 && errno == EINTR) {
    }
    return n;
}

extern "C" int sniffed_close(void* cookie)
{
    return std::fclose(static_cast<sniffed_stream*>(cookie)->under);
}

// Up to `size` bytes from offset `at` (with at < 0, from where the file stands); -1 when
// reading failed.
ssize_t read_first(int fd, std::uint8_t* buf, std::size_t size, off_t at)
{
    std::size_t n = 0;
    while (n < size) {
        const ssize_t got = at < 0 ? read(fd, buf + n, size - n) : pread(fd, buf + n, size - n, at + static_cast<off_t>(n));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            return -1;
        n += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return static_cast<ssize_t>(n);
}

// Tells the image's kind from its first bytes, leaving it to be read from where it stood.
int sniff_image(image_input& in)
{
    const int fd = fileno(in.stream);
    std::vector<std::uint8_t> first(kind_sniff_bytes);
    const bool regular = S_ISREG(in.st.st_mode);
    const off_t at = regular ? std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0) : -1; // stdin may have been read from
    const ssize_t got = read_first(fd, first.data(), first.size(), at);
    if (got < 0)
        return cannot("read", in.name);
    const std::size_t n = static_cast<std::size_t>(got);
    const bool whole = n < first.size() || (regular && at + got >= in.st.st_size);
    first.resize(n);
    in.kind = kind_of(first.data(), n, whole);
    if (regular)
        return exit_clean;
    sniffed = {std::move(first), 0, fd, in.stream};
    const cookie_io_functions_t io = {sniffed_read, nullptr, nullptr, sniffed_close};
    std::FILE* again = fopencookie(&sniffed, "rb", io);
    if (again == nullptr)
        return cannot("read", in.name);
    in.stream = again;
    return exit_clean;
}

// The kind of an existing regular file named as OUT; `exists` says whether there is one.
file_kind kind_of_out(const std::string& path, bool& exists)
{
    struct stat st;
    exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!exists)
        return file_kind::empty;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return file_kind::other; // unreadable: nothing tells, as before
    std::uint8_t first[kind_sniff_bytes];
    const ssize_t got = read_first(fd, first, sizeof first, 0);
    close(fd);
    if (got < 0)
        return file_kind::other;
    const std::size_t n = static_cast<std::size_t>(got);
    return kind_of(first, n, n < sizeof first || got >= st.st_size);
}

// A file name as a shell reads it back.
std::string quoted(const std::string& name)
{
    if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-+=:,@%") ==
                             std::string::npos && name[0] != '-')
        return name;
    std::string q = "'";
    for (const char c : name)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What each command writes, for messages.
const char* writes(const std::string& command)
{
    return command == "tap" ? "a .TAP" : command == "wav" ? "audio" : command == "page" ? "a page" : "a picture";
}

// An IMAGE that is no capture is refused, with what it is and what to do with it;
// with an OUT that is a capture, the two were most likely swapped.
int check_image(const std::string& command, const image_input& image, const std::string& image_path,
                const std::string& out_path, file_kind out_kind, bool force)
{
    const file_kind kind = image.kind;
    if (kind == file_kind::capture || kind == file_kind::empty || kind_is_recording(kind))
        return exit_clean;
    if (kind == file_kind::image_wav && (out_kind != file_kind::capture || force))
        return exit_clean; // a recording too
    if (kind == file_kind::other && (out_kind != file_kind::capture || force)) {
        // It may be a capture damaged on disk: decoded all the same, with a word.
        std::fprintf(stderr, "morvane-image: %s does not look like a capture: its first bytes break the pulse rules "
                             "of every image that morvane writes (each pulse 1,0 or 1,0,0); decoding it all the same\n",
                     image.name.c_str());
        return exit_clean;
    }
    if (kind == file_kind::other)
        std::fprintf(stderr, "morvane-image: %s does not look like a capture\n", image.name.c_str());
    else
        std::fprintf(stderr, "morvane-image: %s is %s, not a capture\n", image.name.c_str(), kind_text(kind));
    if (out_kind == file_kind::capture) {
        const std::string makes = kind == file_kind::oric_tap ? "tap" : kind == file_kind::image_wav ? "wav" : command;
        std::fprintf(stderr, "and %s is a capture: the two are swapped? To make the %s from the capture: morvane-image %s %s %s\n",
                     out_path.c_str(), makes == "tap" ? ".TAP" : makes == "wav" ? "audio" : "picture", makes.c_str(),
                     quoted(out_path).c_str(), quoted(image_path).c_str());
    } else if (kind == file_kind::oric_tap) {
        std::fprintf(stderr, "It is what 'morvane-image tap' makes of a capture: load it in an emulator as it is. "
                             "Give morvane-image the image that morvane wrote (image.tap).\n");
    } else if (kind == file_kind::image_wav) {
        std::fprintf(stderr, "Give morvane-image the capture it was made from (the image.tap that morvane wrote).\n");
    }
    return exit_usage;
}

// The channel of a stereo recording to read, when one was asked for.
recording_channel channel_asked = recording_channel::left;
bool channel_given = false;

bool is_recording(const image_input& image)
{
    return kind_is_recording(image.kind) || image.kind == file_kind::image_wav;
}

// A sound recording in place of a capture: what is read from it from then on is the
// pulse image a capture of the tape would be. libsndfile opens it again, from its start.
int open_recording(image_input& image)
{
    if (!S_ISREG(image.st.st_mode)) {
        std::fprintf(stderr, "morvane-image: %s is a sound recording, which is read from a file, not a pipe: give "
                             "its name\n", image.name.c_str());
        return exit_usage;
    }
    std::string why;
    const std::string path = "/proc/self/fd/" + std::to_string(fileno(image.stream));
    if (!recording_image_open(image.recording, path, channel_asked, channel_given, why)) {
        std::fprintf(stderr, "morvane-image: cannot read %s: %s\n", image.name.c_str(), why.c_str());
        if (image.kind == file_kind::image_wav)
            std::fprintf(stderr, "Give morvane-image the capture it was made from (the image.tap that morvane wrote), "
                                 "or its audio at 8000 Hz or more (morvane-image wav --rate 44100).\n");
        return exit_usage;
    }
    std::fclose(image.stream);
    image.stream = image.recording.stream;
    image.recording.stream = nullptr; // closed as the image is
    image.st.st_mode = S_IFIFO;       // read as a stream: wav holds it whole for its header
    return exit_clean;
}

// An OUT that holds what cannot be made again from IMAGE, or what another command
// writes, is kept: naming it as OUT is most likely a mix-up.
int check_out(const std::string& command, const std::string& image_path, const std::string& out_path, file_kind out_kind,
              bool force)
{
    const bool capture = out_kind == file_kind::capture, recording = kind_is_recording(out_kind);
    const bool other_command = (out_kind == file_kind::oric_tap && command != "tap") ||
                               (out_kind == file_kind::image_wav && command != "wav");
    if (force || !(capture || recording || other_command))
        return exit_clean;
    std::fprintf(stderr, "morvane-image: %s is %s; %s would replace it with %s, so it was left as it was\n",
                 out_path.c_str(), kind_text(out_kind), command.c_str(), writes(command));
    if (other_command) {
        const char* meant = out_kind == file_kind::oric_tap ? "tap" : "wav";
        std::fprintf(stderr, "Did you mean: morvane-image %s %s %s ? Else name another OUT, or add --force.\n", meant,
                     quoted(image_path).c_str(), quoted(out_path).c_str());
    } else {
        std::fprintf(stderr, "Name a new file as OUT (the one to write comes last: morvane-image %s %s NEW), or add "
                             "--force to replace it.\n",
                     command.c_str(), quoted(image_path).c_str());
    }
    return exit_usage;
}

// A document made whole in memory (a map, a picture), written and put in place.
int write_whole(const std::string& bytes, output& out)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream) != bytes.size()) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("write", out.name);
    }
    return commit_output(out);
}

// What screen or page made, with its status (2: nothing to write, said), written to OUT
// and told.
int finish_document(int status, const std::string& bytes, const std::string& said, output& out, std::FILE* talk)
{
    if (status == exit_usage) {
        discard_output(out);
        return status;
    }
    if (const int written = write_whole(bytes, out))
        return written;
    std::fprintf(talk, "Wrote %s: %s\n", out.name.c_str(), said.c_str());
    return std::fflush(talk) == 0 ? status : cannot("write", talk == stdout ? "standard output" : "standard error");
}

// The picture written from the report's files, as the .TAP is.
int write_map_file(const tape_report& report, const std::string& title, output& out, std::FILE* talk)
{
    if (const int status = write_whole(map_svg(report, title), out))
        return status;
    std::fprintf(talk, "Wrote %s: the map of %zu %s, %s of tape\n", out.name.c_str(), report.files.size(),
                 report.files.size() == 1 ? "file" : "files", map_time(report.tape_seconds).c_str());
    return exit_clean;
}

// map's end: the picture instead of the report, and the status info would give.
int finish_map(const tape_report& report, const std::string& title, output& out, std::FILE* talk)
{
    if (const int status = write_map_file(report, title, out, talk))
        return status;
    if (std::fflush(talk) != 0 || std::ferror(talk))
        return cannot("write", talk == stdout ? "standard output" : "standard error");
    return tape_clean(report) ? exit_clean : exit_damaged;
}

// A .TAP of no file is not written over an existing file: the image was most
// likely not the capture meant. The report says what was found instead.
int keep_out(const tape_report& report, const std::string& image_name, output& out, std::FILE* talk)
{
    discard_output(out);
    print_report(report, talk);
    std::fflush(talk);
    std::fprintf(stderr, "morvane-image: no file found in %s, so %s was left as it was: a .TAP of no file would "
                         "empty it\nIs it the capture you meant? Add --force to write the empty .TAP all the same.\n",
                 image_name.c_str(), out.name.c_str());
    return exit_usage;
}

// An IMAGE opened and told apart from what it is not, ready to be read.
int open_pass(const std::string& command, const std::string& path, const std::string& out_path, file_kind out_kind,
              bool force, image_input& image)
{
    if (const int status = open_image(path, image))
        return status;
    const bool out_standard = out_path == "-";
    struct stat out_st;
    if (!out_path.empty() &&
        (out_standard ? fstat(STDOUT_FILENO, &out_st) : stat(out_path.c_str(), &out_st)) == 0 &&
        S_ISREG(out_st.st_mode) && out_st.st_dev == image.st.st_dev && out_st.st_ino == image.st.st_ino) {
        std::fprintf(stderr, "morvane-image: %s is the image itself; choose another output\n",
                     out_standard ? "standard output" : out_path.c_str());
        return exit_usage;
    }
    if (const int status = sniff_image(image))
        return status;
    if (const int status = check_image(command, image, path, out_path, out_kind, force))
        return status;
    if (channel_given && !is_recording(image))
        return bad_usage("--channel is for sound recordings, and " + image.name + " is " + kind_text(image.kind));
    return is_recording(image) ? open_recording(image) : exit_clean;
}

// More than half of the image's pulses malformed (one in 2.5 image bits is a pulse).
bool mostly_malformed(const tape_report& report)
{
    std::uint64_t malformed = report.damage_outside_files;
    for (const found_file& f : report.files)
        malformed += f.malformed_pulses;
    return malformed * 5 > report.image_bits;
}

// The whole image decoded, and closed; on a read failure the output is given up.
int decode_pass(image_input& image, output& out, tape_report& report)
{
    bool read_failed = false;
    report = decode_tape_stream(image.stream, read_failed);
    if (read_failed) {
        const int error = errno;
        discard_output(out);
        errno = error;
        return cannot("read", image.name);
    }
    std::fclose(image.stream);
    if (image.kind == file_kind::other && mostly_malformed(report)) {
        discard_output(out);
        std::fprintf(stderr, "morvane-image: %s is neither a capture nor a sound recording: most of its pulses are "
                             "malformed, and a capture's never are\n", image.name.c_str());
        return exit_usage;
    }
    if (image.recording.state != nullptr) {
        if (!recording_image_found(image.recording)) {
            discard_output(out);
            return no_tape_signal(image);
        }
        recording_image_retime(image.recording, report);
    }
    return exit_clean;
}

// What page says a recording was read as.
std::string source_line(const image_input& image)
{
    return image.recording.state != nullptr ? recording_line(image.recording.facts) : "";
}

// A file of page's folder, read as a pass is, or skipped with what it is.
int read_folder_tape(const std::string& path, page_tape& tape, std::string& skipped)
{
    image_input image;
    if (const int status = open_image(path, image))
        return status;
    if (const int status = sniff_image(image)) {
        std::fclose(image.stream);
        return status;
    }
    if (image.kind != file_kind::capture && !is_recording(image)) {
        skipped = kind_text(image.kind);
        std::fclose(image.stream);
        return exit_clean;
    }
    if (const int status = is_recording(image) ? open_recording(image) : exit_clean) {
        std::fclose(image.stream);
        return status;
    }
    output none;
    const int status = decode_pass(image, none, tape.report);
    tape.source = source_line(image);
    return status;
}

// Several passes of one tape merged: the report of the merge, and the merged files as
// the .TAP. Every pass is read before anything is said.
int merge_and_finish(const std::string& command, const std::vector<std::string>& paths, const std::string& out_path,
                     file_kind out_kind, bool out_exists, bool force, bool json, std::FILE* talk)
{
    output out;
    if (command == "tap" || command == "page")
        if (const int status = open_output(out_path, out))
            return status;
    std::vector<tape_report> passes(paths.size());
    std::vector<std::string> names;
    for (std::size_t p = 0; p < paths.size(); ++p) {
        image_input image;
        int status = open_pass(command, paths[p], out_path, out_kind, force, image);
        if (status == exit_clean)
            status = decode_pass(image, out, passes[p]);
        if (status != exit_clean) {
            discard_output(out);
            return status;
        }
        names.push_back(image.name);
    }
    const merged_tape merged = merge_passes(passes);
    const int status = merged_clean(merged) ? exit_clean : exit_damaged;
    if (command == "tap" && merged.files.empty() && out_exists && !force) {
        discard_output(out);
        std::fprintf(stderr, "morvane-image: no file found in any pass, so %s was left as it was: a .TAP of no file "
                             "would empty it\nAre they the captures you meant? Add --force to write the empty .TAP all "
                             "the same.\n",
                     out.name.c_str());
        return exit_usage;
    }
    if (command == "page") {
        std::string html, said;
        return finish_document(merged_tape_page(merged, passes, names, html, said), html, said, out, talk);
    }
    if (json)
        std::fputs(merged_json(merged, passes, names, status).c_str(), talk);
    else
        print_merged_report(merged, passes, names, talk);
    if (command == "tap") {
        tape_report files;
        for (const merged_file& f : merged.files)
            files.files.push_back(f.file);
        if (const int written = write_tap_file(files, out, talk))
            return written;
    }
    if (std::fflush(talk) != 0 || std::ferror(talk))
        return cannot("write", talk == stdout ? "standard output" : "standard error");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    bool force = false; // OUT replaced even where it looks a mix-up
    std::vector<std::string> words; // the command and its files
    std::uint32_t rate = 4800;
    bool rate_given = false, help = false, version = false, options_done = false, json = false;
    int scale = 1; // screen's --scale
    bool scale_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        if (name == "--force") {
            if (eq != std::string::npos)
                return bad_usage("--force takes no value");
            force = true;
        } else if (name == "--rate") {
            std::string value;
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return bad_usage("--rate needs a value in Hz, e.g. --rate 44100");
            if (!parse_rate(value, rate)) {
                std::fprintf(stderr, "morvane-image: the rate must be a whole number of Hz from 4800 to 384000, not '%s'\n",
                             value.c_str());
                return exit_usage;
            }
            rate_given = true;
        } else if (name == "--scale") {
            const std::string value = eq != std::string::npos ? arg.substr(eq + 1) : i + 1 < argc ? argv[++i] : "";
            if (!parse_scale(value, scale))
                return bad_usage("--scale takes a whole number from 1 to 16, not '" + value + "'");
            scale_given = true;
        } else if (name == "--channel") {
            const std::string value = eq != std::string::npos ? arg.substr(eq + 1) : i + 1 < argc ? argv[++i] : "";
            if (value != "left" && value != "right" && value != "mix")
                return bad_usage("--channel takes left, right or mix, not '" + value + "'");
            channel_asked = value == "left"    ? recording_channel::left
                            : value == "right" ? recording_channel::right
                                               : recording_channel::mix;
            channel_given = true;
        } else if ((name == "--help" || name == "-h" || name == "--version" || name == "--json") &&
                   eq != std::string::npos) {
            return bad_usage(name + " takes no value");
        } else if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else if (name == "--json") {
            json = true;
        } else {
            return bad_usage("unknown option '" + arg + "'");
        }
    }
    if (help || (!words.empty() && words[0] == "help")) {
        std::fputs(usage_lines, stdout);
        std::fputs(help_text, stdout);
        return std::fflush(stdout) == 0 ? exit_clean : cannot("write", "standard output");
    }
    if (version) {
        std::printf("morvane-image %s\n", MORVANE_VERSION);
        return std::fflush(stdout) == 0 ? exit_clean : cannot("write", "standard output");
    }
    if (words.empty())
        return bad_usage("no command given");
    const std::string& command = words[0];
    std::size_t files;
    if (command == "info")
        files = 1;
    else if (command == "tap" || command == "wav" || command == "map" || command == "page")
        files = 2;
    else if (command == "screen")
        files = 3;
    else
        return bad_usage("unknown command '" + command + "' (the commands are info, tap, wav, map, screen and page)");
    if (words.size() - 1 < files)
        return bad_usage(command + (files == 1   ? " needs IMAGE"
                                    : files == 2 ? " needs IMAGE and OUT"
                                                 : " needs IMAGE, FILE_NUMBER and OUT"));
    // info and tap take several passes of one tape.
    const bool passes = command == "info" || command == "tap" || command == "page";
    if (words.size() - 1 > files && !passes)
        return bad_usage(command + ": one file too many: '" + words[files + 1] + "'");
    if (rate_given && command != "wav")
        return bad_usage("--rate is for wav only");
    if (json && command != "info")
        return bad_usage("--json is for info only");
    if (scale_given && command != "screen")
        return bad_usage("--scale is for screen only");
    const std::string& image_path = words[1];
    const std::string out_path = files >= 2 ? words.back() : "";
    const bool out_standard = out_path == "-";
    if (out_standard && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "morvane-image: standard output is a terminal; redirect it (> FILE, | PROGRAM) or name OUT\n");
        return exit_usage;
    }

    catch_fatal_signals();
    bool out_exists = false;
    const file_kind out_kind = out_path.empty() || out_standard ? file_kind::empty : kind_of_out(out_path, out_exists);
    // With the output on standard output, everything said goes to standard error.
    std::FILE* talk = out_standard ? stderr : stdout;
    if (passes && words.size() - 1 > files) {
        if (const int status = check_out(command, image_path, out_path, out_kind, force))
            return status;
        const std::vector<std::string> paths(words.begin() + 1, words.end() - (files == 2 ? 1 : 0));
        for (std::size_t p = 0; p < paths.size(); ++p)
            if (paths[p] == "-" && std::find(paths.begin() + static_cast<long>(p) + 1, paths.end(), "-") != paths.end())
                return bad_usage("standard input can be only one of the passes");
        return merge_and_finish(command, paths, out_path, out_kind, out_exists, force, json, talk);
    }
    struct stat image_st;
    if (command == "page" && stat(image_path.c_str(), &image_st) == 0 && S_ISDIR(image_st.st_mode)) {
        output out;
        std::string html, said;
        if (const int status = check_out(command, image_path, out_path, out_kind, force))
            return status;
        if (const int status = open_output(out_path, out))
            return status;
        return finish_document(folder_page(image_path, read_folder_tape, html, said), html, said, out, talk);
    }
    image_input image;
    if (const int status = open_pass(command, image_path, out_path, out_kind, force, image))
        return status;
    if (const int status = check_out(command, image_path, out_path, out_kind, force))
        return status;

    if (command == "wav") {
        const int status = write_wav_file(image, out_path, rate, talk, out_exists && !force);
        std::fclose(image.stream);
        if (status == exit_clean && std::fflush(talk) != 0)
            return cannot("write", talk == stdout ? "standard output" : "standard error");
        return status;
    }

    // An OUT that cannot be created is said before the whole tape is decoded.
    output out;
    if (command == "tap" || command == "map" || command == "screen" || command == "page")
        if (const int status = open_output(out_path, out))
            return status;
    tape_report report;
    if (const int status = decode_pass(image, out, report))
        return status;
    if (command == "map")
        return finish_map(report, image.name, out, talk);
    if (command == "screen" || command == "page") {
        std::string bytes, said;
        const int status = command == "screen" ? screen_png(report, image.name, words[2], scale, bytes, said)
                                               : tape_page({image.name, report, source_line(image)}, bytes, said);
        return finish_document(status, bytes, said, out, talk);
    }
    if (command == "tap" && report.files.empty() && out_exists && !force)
        return keep_out(report, image.name, out, talk);

    const int status = tape_clean(report) ? exit_clean : exit_damaged;
    const bool recording = image.recording.state != nullptr;
    if (json)
        std::fputs((recording ? recording_report_json(report, status, image.recording.facts)
                              : report_json(report, status)).c_str(), talk);
    if (!json && recording)
        print_recording_facts(image.recording.facts, talk);
    if (!json)
        print_report(report, talk);
    if (command == "tap")
        if (const int status = write_tap_file(report, out, talk))
            return status;
    if (std::fflush(talk) != 0 || std::ferror(talk))
        return cannot("write", talk == stdout ? "standard output" : "standard error");
    return status;
}
