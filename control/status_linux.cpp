// The capture as the user sees it on Linux. The receiver publishes how many bytes it
// has stored (capture_published); a thread of its own reads only the bytes below
// that, and now and then runs the tape decoder on them, the captured waves as they
// are. The decoder's time grows with the tape, so it runs again only after a pause
// twenty-four times as long as its last run took: the thread stays under 5% of one
// core on any length of capture. All signals are blocked in the thread, so the
// handlers of the stop signals and of the keyboard keep running on the receiver's.
//
// The thread may block in its write for as long as the terminal is stopped (Ctrl-S) or
// not read: it holds no lock then, it stops drawing once the capture has ended, and the
// end waits for it only as long as the messages may take; a thread still blocked then
// is left behind, so the image and the program's end never wait for the terminal.

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "control/control.h"
#include "control/hooks.h"
#include "control/messages.h"
#include "image/pulses.h"
#include "tape/report/report.h"
#include "tape/sources/captured_waves.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto refresh = std::chrono::milliseconds(250); // at most four lines a second
constexpr auto quiet_warning = std::chrono::seconds(10);  // no bit for that long: say so
constexpr double decode_pause_factor = 24;                // a pause of 24 runs: 4% of a core
constexpr double least_decode_pause = 0.5;                // seconds
constexpr std::size_t summary_files = 20;                 // named in the summary; the rest counted
constexpr double coming_bits = image_bits_per_second;     // a file ending this close to the end may go on

// A file as the line names it.
struct file_seen {
    std::string name;
    tape_format format;
    bool damaged;
    bool coming; // the last, near the end of what has come: its end may still be on the way
};

std::thread watcher;
// Never destroyed: a thread left blocked on the terminal may still come back to them
// while the program ends.
std::mutex& watch_lock = *new std::mutex;
std::condition_variable& watch_wake = *new std::condition_variable;
std::atomic<bool> watch_stop; // set once, when the capture ends; the terminal is left alone after
bool watch_done;              // under watch_lock: the thread has left
std::size_t line_drawn;       // characters of the line on the terminal

// The tape decoder on the first `end` bytes of the capture, the waves themselves.
tape_report decode_capture(std::uint32_t end)
{
    return decode_captured_waves(capture_buffer, end);
}

// The image bits of capture bytes [from, to): 16 for each, and one more for each 0 bit.
std::uint64_t image_bits_of(std::uint32_t from, std::uint32_t to)
{
    std::uint64_t bits = 0;
    for (std::uint32_t i = from; i < to; ++i)
        bits += captured_byte_length(capture_buffer[i]);
    return bits;
}

double tape_seconds(std::uint64_t image_bits)
{
    return static_cast<double>(image_bits) / image_bits_per_second;
}

std::vector<file_seen> files_in(const tape_report& report, bool still_coming)
{
    std::vector<file_seen> files;
    for (const found_file& f : report.files)
        files.push_back({"\"" + printable(f.file.name) + "\"", f.format, f.spots_in_doubt != 0, false});
    if (still_coming && !files.empty() &&
        static_cast<double>(report.image_bits - report.files.back().last_bit) < coming_bits)
        files.back().coming = true;
    return files;
}

std::string described(const file_seen& f)
{
    std::string text = f.name + (f.format == tape_format::fast ? " fast" : " slow");
    if (f.coming)
        return text + " (reading)";
    return f.damaged ? text + " damaged" : text;
}

std::string tape_time(double seconds)
{
    const long whole = static_cast<long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string counted(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + plural(n, one, many);
}

// The files, the latest last, as many as fit in `room` characters: those left out are
// the earliest.
std::string files_part(const std::vector<file_seen>& files, std::size_t room)
{
    if (files.empty())
        return "";
    const std::string head = "; " + counted(files.size(), "file", "files") + ": ";
    const std::string left_out = "..., ";
    std::string list = described(files.back());
    std::size_t first = files.size() - 1;
    if (head.size() + (first > 0 ? left_out.size() : 0) + list.size() > room)
        return "; " + counted(files.size(), "file", "files");
    for (; first > 0; --first) {
        const std::string longer = described(files[first - 1]) + ", " + list;
        if (head.size() + (first > 1 ? left_out.size() : 0) + longer.size() > room)
            break;
        list = longer;
    }
    return head + (first > 0 ? left_out : "") + list;
}

// What is known of the capture, in `width` characters at most: a quiet spell first
// (the likeliest fault), then the bits and their tape time, then the files, the
// latest last, as many as there is room for.
std::string status_line(std::uint32_t bytes, std::uint64_t image_bits, double quiet_seconds,
                        const std::vector<file_seen>& files, std::size_t width)
{
    const bool quiet = quiet_seconds >= std::chrono::duration<double>(quiet_warning).count();
    const std::string seconds = std::to_string(static_cast<long>(quiet_seconds));
    std::string line = message_prefix;
    if (bytes == 0)
        return line + (quiet ? "no bit in " + seconds + " s: is the sender running? Check the cable, port 0x378"
                             : "waiting for the first bit");
    if (quiet)
        line += "no bit for " + seconds + " s (tape ended? sender? cable?)";
    const std::string counts = std::to_string(8ul * bytes) + " bits, " + tape_time(tape_seconds(image_bits)) + " of tape";
    if (!quiet)
        line += counts;
    else if (line.size() + 2 + counts.size() <= width)
        line += "; " + counts;
    return line + files_part(files, width > line.size() ? width - line.size() : 0);
}

std::size_t terminal_width()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1u : 79u;
}

// Over the line drawn before, from its start; the cursor stays at the end of the text.
void draw(std::string line, std::size_t width)
{
    if (line.size() > width)
        line.resize(width);
    const std::size_t drawn = line.size();
    if (drawn < line_drawn)
        line.append(line_drawn - drawn, ' '); // over what the longer line before left
    line.insert(line.begin(), '\r');
    line_drawn = drawn;
    if (write(STDERR_FILENO, line.data(), line.size()) < 0)
        return; // a status line is worth no more than that
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void watch()
{
    clock_type::time_point next_decode = clock_type::now();
    double last_growth = capture_seconds();
    std::uint32_t seen = 0, decoded = 0;
    std::uint64_t image_bits = 0;
    std::vector<file_seen> files;
    std::string shown;
    std::unique_lock<std::mutex> lock(watch_lock);
    while (!watch_wake.wait_for(lock, refresh, [] { return watch_stop.load(); })) {
        lock.unlock(); // never held across a decoding or a write
        const std::uint32_t bytes = capture_published.load(std::memory_order_acquire);
        const clock_type::time_point now = clock_type::now();
        const double now_captured = capture_seconds();
        if (bytes != seen) {
            image_bits += image_bits_of(seen, bytes);
            seen = bytes;
            last_growth = now_captured;
        }
        if (now >= next_decode && bytes != decoded) {
            const double cpu = thread_cpu_seconds();
            files = files_in(decode_capture(bytes), true);
            decoded = bytes;
            const double cost = thread_cpu_seconds() - cpu;
            next_decode = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(
                                                  std::max(least_decode_pause, decode_pause_factor * cost)));
        }
        const double quiet = now_captured - last_growth;
        const std::size_t width = terminal_width();
        const std::string line = status_line(bytes, image_bits, quiet, files, width);
        if (line != shown && !watch_stop)
            draw(shown = line, width);
        lock.lock();
    }
    watch_done = true;
    lock.unlock();
    watch_wake.notify_all();
}

// Once the capture has ended: the line, cleared when the thread could leave in the time
// the messages have; else the thread is left where it is.
void stop_watching()
{
    if (!watcher.joinable())
        return;
    bool left;
    {
        std::unique_lock<std::mutex> lock(watch_lock);
        const int wait_ms = std::min(message_time_left() < 0 ? 250 : message_time_left(), 250);
        left = watch_wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [] { return watch_done; });
    }
    if (!left) {
        watcher.detach();
        return;
    }
    watcher.join();
    if (line_drawn != 0) {
        const std::string blank = "\r" + std::string(line_drawn, ' ') + "\r";
        tell_text(blank.data(), blank.size());
    }
}

// Once image.tap is written: its bits and bytes, and the files on the tape.
void summarize_capture()
{
    if (bits_received == 0) {
        tell("image.tap is empty: no bit was received (is the sender running on the Oric? Check the "
             "cable, and that it is on this PC's port at 0x378)\n");
        return;
    }
    const std::uint64_t image_bits = image_bits_of(0, capture_length);
    const std::vector<file_seen> files = files_in(decode_capture(capture_length), false);
    std::string line = message_prefix + ("image.tap: " + counted(bits_received, "bit", "bits")) + " received, " +
                       counted((image_bits + 7) / 8, "byte", "bytes") + ", " + tape_time(tape_seconds(image_bits)) +
                       " of tape; ";
    if (files.empty()) {
        line += "no Oric file found";
    } else {
        line += counted(files.size(), "file", "files") + ": ";
        for (std::size_t i = 0; i < files.size() && i < summary_files; ++i)
            line += (i == 0 ? "" : ", ") + described(files[i]);
        if (files.size() > summary_files)
            line += ", and " + std::to_string(files.size() - summary_files) + " more";
    }
    line += " (morvane-image info image.tap tells more)\n";
    tell_text(line.data(), line.size());
}

} // namespace

// After the messages, before the capture: the status thread, when standard error is a
// terminal.
void capture_begins()
{
    if (isatty(STDERR_FILENO) == 0)
        return;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before); // the thread inherits the mask
    try {
        watcher = std::thread(watch);
    } catch (const std::system_error&) {
        // No thread: the capture goes on without a status line.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The thread draws no more; nothing here waits for it.
void capture_ends()
{
    watch_stop = true;
    { const std::lock_guard<std::mutex> hold(watch_lock); } // no wake-up lost between its check and its wait
    watch_wake.notify_all();
}

void image_written()
{
    stop_watching();
    summarize_capture();
}
