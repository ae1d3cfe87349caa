// morvane-demo's port: the capture program, unchanged, cabled to the virtual Oric
// that plays a tape through the real sender, faster than real time. The keyboard is
// the real one. The capture program reads no command line, so the demo reads its own
// (from /proc/self/cmdline) on the first access to the port, before anything is
// printed or opened. The sender and the default tape are found beside the program:
// installed in ../share/morvane from its bin/, or in the build tree.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/control.h"
#include "link/keyboard_linux.h"
#include "link/link.h"
#include "sim/pc_link.h"

namespace {

pc_link demo;
bool told_the_end;
std::uint64_t last_clock_cycle; // the Oric's last assertion of the clock
std::uint64_t stall_us;         // the PC stops reading this long every 2 s of tape
double next_stall_s = 2;
int progress_shown;            // tenths of the tape
std::size_t tape_halves = 1;

const char usage[] =
    "usage: morvane-demo [OPTION]...\n"
    "The capture program, cabled to a virtual Oric that runs the sender and plays a tape;\n"
    "it writes image.tap in the current directory when a key is pressed.\n"
    "  --tape FILE.tap        the tape to play (default: MORVANE_DEMO_TAPE, else ludo-titl.tap)\n"
    "  --slow                 the deck plays it in slow format\n"
    "  --speed PERCENT        the deck runs this much fast (+) or slow (-), e.g. +18\n"
    "  --jitter MICROSECONDS  each edge early or late by up to this much\n"
    "  --wow PERCENT          the speed swings up to this much either way (wow and flutter)\n"
    "  --invert               the signal upside down\n"
    "  --pc-stall MILLISECONDS  the PC stops reading the port this long every 2 s of tape\n"
    "  --seed N               the faults' random seed\n"
    "  -h, --help             this help\n";

[[noreturn]] void bad_usage(const std::string& what)
{
    std::fprintf(stderr, "morvane-demo: %s\n%s", what.c_str(), usage);
    std::exit(2);
}

std::vector<std::string> own_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    for (char c; in.get(c);) {
        if (c != '\0') {
            arg += c;
            continue;
        }
        args.push_back(arg);
        arg.clear();
    }
    if (!args.empty())
        args.erase(args.begin()); // the program's own name
    return args;
}

double number(const std::string& option, const std::string& text, double low, double high)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        bad_usage(option + " takes a number from " + std::to_string(static_cast<long>(low)) + " to " +
                  std::to_string(static_cast<long>(high)) + ", not \"" + text + "\"");
    return v;
}

struct demo_options {
    std::string tape;
    deck_settings deck;
};

demo_options parse(const std::vector<std::string>& args)
{
    demo_options o;
    if (const char* env = std::getenv("MORVANE_DEMO_TAPE"); env != nullptr && *env != '\0')
        o.tape = env;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool has_value = false;
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        auto take = [&]() {
            if (has_value)
                return value;
            if (i + 1 >= args.size())
                bad_usage(name + " needs a value");
            return args[++i];
        };
        if (name == "-h" || name == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (name == "--tape") {
            o.tape = take();
        } else if (name == "--slow") {
            o.deck.format = tape_format::slow;
        } else if (name == "--speed") {
            o.deck.speed_error = number(name, take(), -50, 100) / 100;
        } else if (name == "--jitter") {
            o.deck.jitter_us = number(name, take(), 0, 200);
        } else if (name == "--wow") {
            o.deck.wow = number(name, take(), 0, 20) / 100;
        } else if (name == "--invert") {
            o.deck.inverted = true;
        } else if (name == "--pc-stall") {
            stall_us = static_cast<std::uint64_t>(number(name, take(), 0, 60000) * 1000);
        } else if (name == "--seed") {
            o.deck.seed = static_cast<std::uint32_t>(number(name, take(), 0, 4294967295.0));
        } else {
            bad_usage("unknown option \"" + args[i] + "\"");
        }
        if (has_value && (name == "--slow" || name == "--invert"))
            bad_usage(name + " takes no value");
    }
    return o;
}

std::string own_directory()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    std::string p(path.data(), static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// A file of the demo's: installed beside the program's bin/, or in the build tree
// (the program in build/sim/, the sender in build/).
std::string find_data(const char* name)
{
    const std::string dir = own_directory();
    const std::string places[] = {dir + "/" MORVANE_DEMO_DATA_FROM_BIN "/" + name, dir + "/../" + name, dir + "/" + name};
    for (const std::string& p : places)
        if (access(p.c_str(), R_OK) == 0)
            return p;
    std::printf("morvane-demo: cannot find %s beside the program (looked in %s and the build tree): "
                "install the package again, or build the targets sender and morvane-demo\n",
                name, places[0].c_str());
    std::exit(exit_failed);
}

bool load(const std::string& path, std::vector<tap_file>& files)
{
    std::string why;
    if (load_tap(path, files, why) && !files.empty())
        return true;
    std::printf("morvane-demo: cannot use %s: %s\n", path.c_str(), why.empty() ? "no file in it" : why.c_str());
    return false;
}

void start()
{
    static bool started;
    if (started)
        return;
    started = true;
    std::atexit(end_by_stop_signal); // as the real platform: ends a stopped run by its signal
    demo_options o = parse(own_arguments());
    const std::string sender_path = find_data("sender.tap");
    if (o.tape.empty())
        o.tape = find_data(MORVANE_DEMO_DEFAULT_TAPE);
    std::vector<tap_file> sender, tape;
    if (!load(sender_path, sender) || !load(o.tape, tape))
        std::exit(exit_failed);
    std::printf("morvane-demo: a virtual Oric runs the sender and plays %s\n", o.tape.c_str());
    std::fflush(stdout);
    pc_link_start(demo, sender[0], tape, o.deck);
    tape_halves = std::max<std::size_t>(1, demo.machine.deck.half_ns.size());
    demo.access_ns = 3000; // a port access and a keyboard poll, as on a PC of the time
    start_keyboard();
}

void show_progress()
{
    const tape_deck& deck = demo.machine.deck;
    const int tenths = static_cast<int>(deck.next_half * 10 / tape_halves);
    if (tenths <= progress_shown || deck.ended)
        return;
    progress_shown = tenths;
    std::printf("morvane-demo: %d%% of the tape played (%.1f s)\n", tenths * 10, deck_tape_seconds(deck));
    std::fflush(stdout);
}

} // namespace

void write_data(std::uint8_t value)
{
    start();
    pc_link_write_data(demo, value);
}

std::uint8_t read_status()
{
    start();
    if (stall_us > 0 && !demo.machine.deck.ended && deck_tape_seconds(demo.machine.deck) >= next_stall_s) {
        pc_link_away(demo, stall_us); // the PC busy elsewhere, not reading the port
        next_stall_s += 2;
    }
    const std::uint8_t status = pc_link_read_status(demo);
    if (status & status_clock)
        last_clock_cycle = demo.machine.cycle;
    show_progress();
    // Once the tape is over and the sender has had nothing more to send for 100 ms.
    if (demo.machine.deck.ended && !told_the_end && demo.machine.cycle > last_clock_cycle + 100000) {
        told_the_end = true;
        std::printf("morvane-demo: the virtual tape has ended (%.1f s of tape) and all of it is sent; "
                    "press a key to stop\n",
                    deck_tape_seconds(demo.machine.deck));
        std::fflush(stdout);
    }
    return status;
}
