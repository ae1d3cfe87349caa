// morvane-image: a pulse image into the files Oric emulators and real Orics load,
// with a report of every damaged spot on the tape.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tape/format/wav.h"
#include "tape/merge/merge.h"
#include "tape/report/map_svg.h"
#include "tape/report/merge_report.h"
#include "tape/report/recording_report.h"
#include "tape/report/report.h"
#include "tape/report/report_json.h"
#include "tape/sources/pulse_image.h"
#include "tape/sources/recording_decode.h"
#include "tools/exit_status.h"
#include "tools/file_kind.h"
#include "tools/image_options.h"
#include "tools/image_output.h"
#include "tools/levels_stream.h"
#include "tools/page_command.h"
#include "tools/screen_command.h"

namespace {

struct image_input {
    std::string name; // for messages
    std::FILE* stream = nullptr;
    std::unique_ptr<recording_source> recording; // a sound recording's, opened, in place of the stream
    struct stat st = {};
    file_kind kind = file_kind::empty; // from its first bytes
    bool holds_image = false; // a WAV that wav wrote at 4800 Hz: the image, a sample a bit
    bool from_levels = false; // such a WAV, its stream now the image's bytes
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

// Below a peak of -40 dBFS a recording is worth making again, louder, whenever it does
// not read clean: the level follower brings a tape up from as low as -52 dBFS (its most
// gain, 40 dB, to the level it wants, -12 dBFS), but each dB below the level a sound card
// records at is a dB of its own noise gained, and a tape fainter than the follower
// reaches is lost in the input's hysteresis.
constexpr float quiet_peak = 0.01f;

void record_it_louder(float peak, std::FILE* out)
{
    std::fprintf(out, "Its loudest sample is at %s: record it louder, peaking about -6 dBFS.\n", peak_text(peak).c_str());
}

int no_tape_signal(const image_input& image)
{
    // Of one channel among others, maybe the wrong one.
    std::fprintf(stderr, "morvane-image: no Oric tape signal found in %s%s\n", image.name.c_str(),
                 image.recording->facts.channels > 1 ? ": is it the right channel? (--channel)" : "");
    const float peak = image.recording->facts.peak;
    if (peak == 0)
        std::fprintf(stderr, "It is silent throughout.\n");
    else if (peak < quiet_peak)
        record_it_louder(peak, stderr);
    return exit_usage;
}

// The image as audio at `rate`; of a .TAP, the sound of its files in `format`.
int write_wav_file(image_input& image, const std::string& out_path, std::uint32_t rate, tape_format format,
                   std::FILE* talk, bool keep_existing_if_empty)
{
    // At 4800 Hz the emulators that take no other rate want the two 8-bit levels, a .TAP's too.
    const wav_sound sound = image.kind == file_kind::oric_tap && rate != 4800 ? wav_sound::line_out : wav_sound::levels;
    const std::uint64_t limit = wav_max_image_bytes(rate, sound);
    const bool regular = image.recording == nullptr && image.kind != file_kind::oric_tap && !image.from_levels &&
                         S_ISREG(image.st.st_mode);
    std::uint64_t bytes = 0;
    if (regular) {
        // From where the stream stands: standard input may have been read from already.
        const off_t at = lseek(fileno(image.stream), 0, SEEK_CUR);
        bytes = static_cast<std::uint64_t>(image.st.st_size - (at > 0 && at <= image.st.st_size ? at : 0));
    }
    std::vector<std::uint8_t> held; // a stream's image: its length goes in the header first
    if (image.kind == file_kind::oric_tap) {
        std::vector<std::uint8_t> tap;
        std::uint8_t block[1 << 16];
        for (std::size_t n; tap.size() <= tap_size_limit && (n = std::fread(block, 1, sizeof block, image.stream)) > 0;)
            tap.insert(tap.end(), block, block + n);
        if (std::ferror(image.stream))
            return cannot("read", image.name);
        std::vector<tap_file> files;
        std::vector<tap_junk> junk;
        std::string why;
        if (tap.size() > tap_size_limit) {
            std::fprintf(stderr, "morvane-image: cannot use %s: it is larger than any tape\n", image.name.c_str());
            return exit_usage;
        }
        parse_tap(tap, files, why, &junk);
        if (files.empty()) {
            // It began as a .TAP does (sync bytes and 0x24): the junk is what went wrong.
            std::fprintf(stderr, "morvane-image: cannot use %s: no Oric file in it, only %s\n", image.name.c_str(),
                         tap_junk_text(junk.at(0)).c_str());
            return exit_usage;
        }
        for (const tap_junk& j : junk)
            std::fprintf(stderr, "morvane-image: warning: %s: %s begin no file, so they are left out of the sound\n",
                         image.name.c_str(), tap_junk_text(j).c_str());
        held = tap_sound_image(files, format);
        bytes = held.size();
    } else if (image.recording != nullptr) {
        // A recording read through says, before anything is written, whether a tape is in it.
        if (!recording_pulse_image(*image.recording, held))
            return no_tape_signal(image);
        bytes = held.size();
    } else if (!regular) {
        std::uint8_t block[1 << 16];
        for (std::size_t n; held.size() <= limit && (n = std::fread(block, 1, sizeof block, image.stream)) > 0;)
            held.insert(held.end(), block, block + n);
        if (std::ferror(image.stream))
            return cannot("read", image.name);
        bytes = held.size();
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
    const bool written =
        regular ? write_wav(image.stream, bytes, rate, out.stream) : write_wav(held, rate, out.stream, sound);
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
    std::fprintf(talk, "Wrote %s: %llu samples at %u Hz, %s, %.3f s\n", out.name.c_str(),
                 static_cast<unsigned long long>(wav_samples(bytes * 8, rate)), rate,
                 sound == wav_sound::line_out ? "16-bit peaking at -6 dBFS" : "8-bit",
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
    std::uint64_t samples = 0;
    in.holds_image = in.kind == file_kind::image_wav && wav_holds_image(first.data(), n, samples);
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

void not_like_a_capture(const std::string& name, const char* then)
{
    std::fprintf(stderr, "morvane-image: %s does not look like a capture: its first bytes break the pulse rules of every "
                         "image that morvane writes (each pulse 1,0 or 1,0,0); %s\n",
                 name.c_str(), then);
}

// A name that says a sound file: what a file that is none was most likely taken for.
const char* sound_name(const std::string& name)
{
    static const char* const kinds[] = {".wav", ".flac", ".aiff", ".aif", ".ogg", ".mp3"};
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* k : kinds)
        if (lower.size() > std::strlen(k) && lower.compare(lower.size() - std::strlen(k), std::string::npos, k) == 0)
            return k;
    return nullptr;
}

// An IMAGE that is no capture is refused, with what it is and what to do with it;
// with an OUT that is a capture, the two were most likely swapped.
int check_image(const std::string& command, const image_input& image, const std::string& image_path,
                const std::string& out_path, file_kind out_kind, bool force)
{
    const file_kind kind = image.kind;
    if (kind == file_kind::capture || kind == file_kind::empty || kind_is_recording(kind))
        return exit_clean;
    if (kind == file_kind::oric_tap && command == "wav" && (out_kind != file_kind::capture || force))
        return exit_clean; // its files as sound
    if (kind_is_our_audio(kind) && (out_kind != file_kind::capture || force))
        return exit_clean; // a recording too
    if (kind == file_kind::other && (out_kind != file_kind::capture || force)) {
        // It may be a capture damaged on disk: decoded all the same, with a word (once
        // decoded, unless most of it then shows it is none; wav decodes nothing).
        if (command == "wav")
            not_like_a_capture(image.name, "writing it all the same");
        return exit_clean;
    }
    if (kind == file_kind::other)
        std::fprintf(stderr, "morvane-image: %s does not look like a capture\n", image.name.c_str());
    else
        std::fprintf(stderr, "morvane-image: %s is %s, not a capture\n", image.name.c_str(), kind_text(kind));
    if (out_kind == file_kind::capture) {
        const bool audio = kind_is_our_audio(kind);
        const std::string makes = kind == file_kind::oric_tap ? "tap" : audio ? "wav" : command;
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

// A WAV that wav wrote at 4800 Hz read as the capture it holds, a sample an image bit.
int open_levels(image_input& image)
{
    std::FILE* levels = open_levels_stream(image.stream);
    if (levels == nullptr)
        return cannot("read", image.name);
    image.stream = levels;
    image.kind = file_kind::capture;
    image.from_levels = true;
    return exit_clean;
}

bool is_recording(const image_input& image)
{
    return kind_is_recording(image.kind) || kind_is_our_audio(image.kind);
}

// A sound recording in place of a capture: read as a source of its own, which
// libsndfile opens again, from its start.
int open_recording(image_input& image, const image_options& o)
{
    if (!S_ISREG(image.st.st_mode)) {
        std::fprintf(stderr, "morvane-image: %s is a sound recording, which is read from a file, not a pipe: give "
                             "its name\n", image.name.c_str());
        return exit_usage;
    }
    std::string why;
    const std::string path = "/proc/self/fd/" + std::to_string(fileno(image.stream));
    image.recording = std::make_unique<recording_source>();
    if (!recording_source_open(*image.recording, path, o.channel, o.channel_given, why)) {
        std::fprintf(stderr, "morvane-image: cannot read %s: %s\n", image.name.c_str(), why.c_str());
        if (image.kind == file_kind::image_wav)
            std::fprintf(stderr, "Give morvane-image the capture it was made from (the image.tap that morvane wrote), "
                                 "or its audio at 8000 Hz or more (morvane-image wav --rate 44100).\n");
        return exit_usage;
    }
    std::fclose(image.stream);
    image.stream = nullptr;
    return exit_clean;
}

// An OUT that holds what cannot be made again from IMAGE, or what another command
// writes, is kept: naming it as OUT is most likely a mix-up.
int check_out(const std::string& command, const std::string& image_path, const std::string& out_path, file_kind out_kind,
              bool force)
{
    const bool capture = out_kind == file_kind::capture, recording = kind_is_recording(out_kind);
    const bool other_command = (out_kind == file_kind::oric_tap && command != "tap") ||
                               (kind_is_our_audio(out_kind) && command != "wav");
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

// A document made whole in memory (a map, a picture, a page), written and put in place.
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
int write_map_file(const tape_report& report, const std::string& title, const std::string& recording, output& out,
                   std::FILE* talk)
{
    if (const int status = write_whole(map_svg(report, title, recording), out))
        return status;
    std::fprintf(talk, "Wrote %s: the map of %zu %s, %s of tape\n", out.name.c_str(), report.files.size(),
                 report.files.size() == 1 ? "file" : "files", map_time(report.tape_seconds).c_str());
    return exit_clean;
}

// map's end: the picture instead of the report, and the status info would give.
int finish_map(const tape_report& report, const std::string& title, const std::string& recording, output& out,
               std::FILE* talk)
{
    if (const int status = write_map_file(report, title, recording, out, talk))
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
int open_pass(const image_options& o, const std::string& path, file_kind out_kind, image_input& image)
{
    const std::string& command = o.command;
    const std::string& out_path = o.out;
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
    if (const int status = check_image(command, image, path, out_path, out_kind, o.force))
        return status;
    if (image.holds_image)
        if (const int status = open_levels(image))
            return status;
    if (o.channel_given && !is_recording(image))
        return bad_usage("--channel is for sound recordings, and " + image.name + " is " + kind_text(image.kind));
    return is_recording(image) ? open_recording(image, o) : exit_clean;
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
    if (image.recording != nullptr) {
        if (!decode_recording_source(*image.recording, report)) {
            discard_output(out);
            return no_tape_signal(image);
        }
        return exit_clean;
    }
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
        const char* named = sound_name(image.name);
        std::fprintf(stderr, "morvane-image: %s is neither a capture nor a sound recording: most of its pulses are "
                             "malformed, and a capture's never are%s%s%s\n",
                     image.name.c_str(), named != nullptr ? " (its name ends in " : "", named != nullptr ? named : "",
                     named != nullptr ? ", but it begins as no sound file does)" : "");
        return exit_usage;
    }
    if (image.kind == file_kind::other)
        not_like_a_capture(image.name, "decoded all the same");
    return exit_clean;
}

// wav: the image itself as audio, from one pass.
int write_wav_pass(image_input& image, const image_options& o, bool out_exists, std::FILE* talk)
{
    if (o.slow && image.kind != file_kind::oric_tap)
        return bad_usage("--slow is for wav of a .TAP only, and " + image.name + " is " + kind_text(image.kind));
    const std::uint32_t rate = o.rate_given ? o.rate : wav_default_rate;
    const int status = write_wav_file(image, o.out, rate, o.slow ? tape_format::slow : tape_format::fast, talk,
                                      out_exists && !o.force);
    if (image.stream != nullptr)
        std::fclose(image.stream);
    if (status == exit_clean && std::fflush(talk) != 0)
        return cannot("write", talk == stdout ? "standard output" : "standard error");
    return status;
}

// What page says a recording was read as.
std::string source_line(const image_input& image)
{
    return image.recording != nullptr ? recording_line(image.recording->facts) : "";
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
    if (image.holds_image && open_levels(image) != exit_clean) {
        std::fclose(image.stream);
        return exit_usage;
    }
    if (const int status = is_recording(image) ? open_recording(image, image_options{}) : exit_clean) {
        std::fclose(image.stream);
        return status;
    }
    output none;
    const int status = decode_pass(image, none, tape.report);
    tape.source = source_line(image);
    return status;
}

// True when the files at a and b are one file, or byte for byte the same: a pass given
// twice, which must not outvote a third. A pipe is never compared.
bool same_capture(const std::string& a, const std::string& b)
{
    if (a == "-" || b == "-")
        return false;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (sa.st_size != sb.st_size)
        return false;
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0)
            break;
    }
    same = same && !std::ferror(fa) && !std::ferror(fb);
    if (fa != nullptr)
        std::fclose(fa);
    if (fb != nullptr)
        std::fclose(fb);
    return same;
}

// The passes given, each once: a later copy of an earlier one is said and left out.
std::vector<std::string> distinct_passes(const std::vector<std::string>& paths, std::FILE* talk)
{
    std::vector<std::string> kept;
    for (const std::string& p : paths) {
        const auto earlier = std::find_if(kept.begin(), kept.end(), [&](const std::string& k) { return same_capture(k, p); });
        if (earlier == kept.end()) {
            kept.push_back(p);
            continue;
        }
        std::fprintf(talk, "%s is the same capture as %s: one pass, counted once\n", p.c_str(), earlier->c_str());
    }
    return kept;
}

// One pass or several of one tape: each opened and told apart, OUT opened before the
// tape is decoded (for several passes, before any is read; for one, once it is known to
// be an image), then the report of the pass or of their merge, then OUT.
int run_passes(const image_options& o, file_kind out_kind, bool out_exists, std::FILE* talk)
{
    const std::string& command = o.command;
    struct stat dir_st;
    if (command == "page" && o.images.size() == 1 && stat(o.images[0].c_str(), &dir_st) == 0 && S_ISDIR(dir_st.st_mode)) {
        // Every tape of a folder, each on its own.
        if (const int status = check_out(command, o.images[0], o.out, out_kind, o.force))
            return status;
        output out;
        if (const int status = open_output(o.out, out))
            return status;
        std::string html, said;
        return finish_document(folder_page(o.images[0], read_folder_tape, html, said), html, said, out, talk);
    }
    // Beside a JSON document, on standard error.
    const std::vector<std::string> paths = distinct_passes(o.images, o.json ? stderr : talk);
    const bool merging = paths.size() > 1;
    output out;
    if (merging) {
        if (const int status = check_out(command, paths[0], o.out, out_kind, o.force))
            return status;
        for (std::size_t p = 0; p < paths.size(); ++p)
            if (paths[p] == "-" && std::find(paths.begin() + static_cast<long>(p) + 1, paths.end(), "-") != paths.end())
                return bad_usage("standard input can be only one of the passes");
        if (command == "tap" || command == "page")
            if (const int status = open_output(o.out, out))
                return status;
    }
    std::vector<tape_report> passes(paths.size());
    std::vector<std::string> names;
    recording_facts facts; // of one pass that is a recording
    bool recording = false;
    for (std::size_t p = 0; p < paths.size(); ++p) {
        image_input image;
        int status = open_pass(o, paths[p], out_kind, image);
        if (status == exit_clean && !merging) {
            if (const int refused = check_out(command, paths[p], o.out, out_kind, o.force))
                return refused;
            if (command == "wav")
                return write_wav_pass(image, o, out_exists, talk);
            // An OUT that cannot be created is said before the whole tape is decoded.
            if (command == "tap" || command == "map" || command == "screen" || command == "page")
                if (const int failed = open_output(o.out, out))
                    return failed;
        }
        if (status == exit_clean)
            status = decode_pass(image, out, passes[p]);
        if (status != exit_clean) {
            discard_output(out);
            return status;
        }
        names.push_back(image.name);
        recording = image.recording != nullptr;
        if (recording)
            facts = image.recording->facts;
    }
    if (command == "map")
        return finish_map(passes[0], names[0], recording ? recording_line(facts) : "", out, talk);
    if (command == "screen") {
        std::string png, said;
        return finish_document(screen_png(passes[0], names[0], o.file_number, o.scale, png, said), png, said, out, talk);
    }
    if (command == "page" && !merging) {
        std::string html, said;
        return finish_document(tape_page({names[0], passes[0], recording ? recording_line(facts) : ""}, html, said),
                               html, said, out, talk);
    }

    // What is reported and written: the one pass, or the merge of them all.
    merged_tape merged;
    tape_report merged_files;
    if (merging) {
        merged = merge_passes(passes);
        for (const merged_file& f : merged.files)
            merged_files.files.push_back(f.file);
    }
    const tape_report& written = merging ? merged_files : passes[0];
    const int status = (merging ? merged_clean(merged) : tape_clean(passes[0])) ? exit_clean : exit_damaged;
    if (command == "page") {
        std::string html, said;
        return finish_document(merged_tape_page(merged, passes, names, html, said), html, said, out, talk);
    }
    if (command == "tap" && written.files.empty() && out_exists && !o.force) {
        if (!merging)
            return keep_out(passes[0], names[0], out, talk);
        discard_output(out);
        std::fprintf(stderr, "morvane-image: no file found in any pass, so %s was left as it was: a .TAP of no file "
                             "would empty it\nAre they the captures you meant? Add --force to write the empty .TAP all "
                             "the same.\n",
                     out.name.c_str());
        return exit_usage;
    }
    if (merging && o.json)
        std::fputs(merged_json(merged, passes, names, status).c_str(), talk);
    else if (merging)
        print_merged_report(merged, passes, names, talk);
    else if (o.json)
        std::fputs((recording ? recording_report_json(passes[0], status, facts) : report_json(passes[0], status)).c_str(),
                   talk);
    if (!merging && !o.json) {
        if (recording)
            print_recording_facts(facts, talk);
        print_report(passes[0], talk);
        if (recording && status != exit_clean && facts.peak < quiet_peak)
            record_it_louder(facts.peak, talk);
    }
    if (command == "tap")
        if (const int failed = write_tap_file(written, out, talk))
            return failed;
    if (std::fflush(talk) != 0 || std::ferror(talk))
        return cannot("write", talk == stdout ? "standard output" : "standard error");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    image_options o;
    if (const int status = parse_command_line(argc, argv, o); status >= 0)
        return status;
    const bool out_standard = o.out == "-";
    if (out_standard && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "morvane-image: standard output is a terminal; redirect it (> FILE, | PROGRAM) or name OUT\n");
        return exit_usage;
    }

    catch_fatal_signals();
    bool out_exists = false;
    const file_kind out_kind = o.out.empty() || out_standard ? file_kind::empty : kind_of_out(o.out, out_exists);
    // With the output on standard output, everything said goes to standard error.
    std::FILE* talk = out_standard ? stderr : stdout;
    return run_passes(o, out_kind, out_exists, talk);
}
