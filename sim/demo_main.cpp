// morvane-demo: the capture program, unchanged, cabled to a virtual Oric that plays a
// tape (a .TAP as sound, or a WAV recording) through the real sender, faster than real
// time. It reads its options, sets the Oric up, then runs the capture program's
// transfer with the same status line and summary as morvane; the port is
// demo_port.cpp's, the keyboard the real one. The sender and the default tape are found
// beside the program: installed in ../share/morvane from its bin/, or in the build tree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "control/control.h"
#include "control/messages.h"
#include "link/keyboard_linux.h"
#include "sim/deck_sound.h"
#include "sim/demo.h"
#include "tape/sources/channel_probe.h"

namespace {

const char usage[] =
    "usage: morvane-demo [OPTION]...\n"
    "The capture program, cabled to a virtual Oric that runs the sender and plays a tape\n"
    "as sound into its tape input; it writes image.tap in the current directory when a\n"
    "key is pressed (with no terminal on its input: once the whole tape is sent).\n"
    "The tape:\n"
    "  --tape FILE.tap        a .TAP (default: MORVANE_DEMO_TAPE, else ludo-titl.tap)\n"
    "  --wav FILE.wav         a sound recording of a tape instead (a WAV, 8000 to 192000 Hz)\n"
    "  --channel CHANNEL      of a recording: left, right, mix or its number from 1\n"
    "                         (the default: the one with the strongest tape signal)\n"
    "The deck, for a .TAP:\n"
    "  --slow                 plays it in slow format\n"
    "  --speed PERCENT        runs this much fast (+) or slow (-), -50 to 100, e.g. +18\n"
    "  --jitter MICROSECONDS  each edge early or late by up to this much, 0 to 200\n"
    "  --wow PERCENT          the speed swings up to this much either way, 0 to 20\n"
    "The sound, for either:\n"
    "  --invert               the signal upside down\n"
    "  --level DB             a quiet (-) or loud (+) tape, -40 to 6\n"
    "  --hiss DB              white noise, at this signal-to-noise ratio, 1 to 60\n"
    "  --hum                  50 Hz mains hum, 20 dB below the signal\n"
    "  --clicks PER_MINUTE    clicks, 0 to 600 a minute\n"
    "  --dropouts PER_MINUTE  the signal falls by 20 to 40 dB for 5 to 50 ms, 0 to 600 a minute\n"
    "The PC:\n"
    "  --pc-stall MILLISECONDS  stops reading the port this long every 2 s of tape, 0 to 60000\n"
    "  --seed N               the faults' random seed, a whole number, 0 to 4294967295\n"
    "  -h, --help             this help\n";

// A bad command line: one line, and the usage status.
[[noreturn]] void bad_usage(const std::string& what)
{
    std::fprintf(stderr, "morvane-demo: %s (morvane-demo --help lists the options)\n", what.c_str());
    std::exit(2);
}

[[noreturn]] void cannot_play(const std::string& path, const std::string& why, int status)
{
    std::fprintf(stderr, "morvane-demo: cannot play %s: %s\n", path.c_str(), why.c_str());
    std::exit(status);
}

// A number as people write one: digits, a sign, a decimal point; no exponent, no hex,
// no "inf". Whole numbers only where `whole`.
double number(const std::string& option, const std::string& text, double low, double high, bool whole = false)
{
    std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    bool ok = i > digits && (!whole || text[0] != '-');
    if (ok && i < text.size() && text[i] == '.' && !whole) {
        const std::size_t point = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        ok = i > point;
    }
    ok = ok && i == text.size();
    const double v = ok ? std::strtod(text.c_str(), nullptr) : 0;
    if (!ok || v < low || v > high) {
        char range[96];
        std::snprintf(range, sizeof range, "%s from %.0f to %.0f", whole ? "a whole number" : "a number", low, high);
        bad_usage(option + " takes " + range + ", not \"" + text + "\"");
    }
    return v;
}

struct demo_options {
    std::string tape;
    std::string wav;
    recording_channel channel = recording_left;
    bool channel_given = false;
    std::string for_a_tap_only; // an option of the deck, which a recording cannot take
    deck_settings deck;
};

demo_options parse(const std::vector<std::string>& args)
{
    demo_options o;
    bool tape_given = false;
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
            tape_given = true;
        } else if (name == "--wav") {
            o.wav = take();
        } else if (name == "--channel") {
            const std::string c = take();
            if (!parse_recording_channel(c, o.channel))
                bad_usage("--channel takes left, right, mix or a channel's number from 1, not \"" + c + "\"");
            o.channel_given = true;
        } else if (name == "--slow") {
            o.deck.format = tape_format::slow;
            o.for_a_tap_only = name;
        } else if (name == "--speed") {
            o.deck.speed_error = number(name, take(), -50, 100) / 100;
            o.for_a_tap_only = name;
        } else if (name == "--jitter") {
            o.deck.jitter_us = number(name, take(), 0, 200);
            o.for_a_tap_only = name;
        } else if (name == "--wow") {
            o.deck.wow = number(name, take(), 0, 20) / 100;
            o.for_a_tap_only = name;
        } else if (name == "--invert") {
            o.deck.inverted = true;
        } else if (name == "--level") {
            o.deck.level_db = number(name, take(), -40, 6);
        } else if (name == "--hiss") {
            o.deck.hiss_db = number(name, take(), 1, 60);
        } else if (name == "--hum") {
            o.deck.hum = true;
        } else if (name == "--clicks") {
            o.deck.clicks_per_minute = number(name, take(), 0, 600);
        } else if (name == "--dropouts") {
            o.deck.dropouts_per_minute = number(name, take(), 0, 600);
        } else if (name == "--pc-stall") {
            demo_stall_us = static_cast<std::uint64_t>(number(name, take(), 0, 60000) * 1000);
        } else if (name == "--seed") {
            o.deck.seed = static_cast<std::uint32_t>(number(name, take(), 0, 4294967295.0, true));
        } else {
            bad_usage("unknown option \"" + args[i] + "\"");
        }
        if (has_value && (name == "--slow" || name == "--invert" || name == "--hum"))
            bad_usage(name + " takes no value");
    }
    if (!o.wav.empty() && tape_given)
        bad_usage("--tape and --wav: one tape at a time");
    if (!o.wav.empty() && !o.for_a_tap_only.empty())
        bad_usage(o.for_a_tap_only + " is for a .TAP the deck plays, not for a recording");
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
    std::fprintf(stderr,
                 "morvane-demo: cannot find %s beside the program (looked in %s and the build tree): "
                 "install the package again, or build the targets sender and morvane-demo\n",
                 name, places[0].c_str());
    std::exit(exit_failed);
}

// Every .TAP an emulator loads: bytes that begin no file are said and left out.
bool load(const std::string& path, std::vector<tap_file>& files)
{
    std::string why;
    std::vector<tap_junk> junk;
    if (!load_tap(path, files, why, &junk)) {
        std::fprintf(stderr, "morvane-demo: cannot use %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    if (files.empty()) {
        std::fprintf(stderr, "morvane-demo: cannot use %s: no Oric file in it%s%s\n", path.c_str(),
                     junk.empty() ? "" : ", only ", junk.empty() ? "" : tap_junk_text(junk[0]).c_str());
        return false;
    }
    for (const tap_junk& j : junk)
        std::fprintf(stderr, "morvane-demo: warning: %s: %s begin no file, so the deck leaves them out\n", path.c_str(),
                     tap_junk_text(j).c_str());
    return true;
}

// Why the recording cannot be played, and what to do: the file itself is looked at
// first, since libsndfile says only "System error" of a missing or unreadable name or
// of a folder.
std::string recording_refusal(const std::string& path, const std::string& why)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string(std::strerror(errno)) + ": check its name and its folder";
    if (S_ISDIR(st.st_mode))
        return "it is a folder: name the WAV recording in it";
    if (!S_ISREG(st.st_mode))
        return "not a regular file: record the tape into a WAV file and name that";
    if (access(path.c_str(), R_OK) != 0)
        return std::string(std::strerror(errno)) + ": make it readable to you (chmod u+r), or copy it where it is";
    if (why == "not a WAV file")
        return why + ": give a WAV recording of the tape (morvane-image reads FLAC and AIFF too; a .TAP plays with --tape)";
    if (why == "no audio in it")
        return why + ": record the tape again, and check the recording plays";
    return why;
}

// A recording into the deck, all of it before anything plays: a file it cannot play
// is refused with the usage status.
void play_recording(const demo_options& o, const tap_file& sender)
{
    recording r;
    std::string why;
    if (!recording_open(r, o.wav, o.channel, why))
        cannot_play(o.wav, recording_refusal(o.wav, why), 2);
    // The channel given, else the one with the strongest tape signal, as morvane-image
    // chooses; weighed either way, to say when it holds no tape.
    const bool choose = !o.channel_given && r.channels > 1;
    std::vector<channel_signal> weighed{{o.channel}};
    if (!(choose ? strongest_channel(r, weighed[0], why) : probe_channels(r, weighed, why)))
        cannot_play(o.wav, why, 2);
    const channel_signal played = weighed[0];
    r.channel = played.channel;
    const std::string channel = recording_channel_text(played.channel, r.channels);
    std::fprintf(stderr, "morvane-demo: a virtual Oric runs the sender and plays %s (%.0f Hz, %s%s%s)\n", o.wav.c_str(),
                 r.rate, channel.c_str(), choose ? ", " : "", choose ? strongest_channel_reason(r.channels) : "");
    if (!played.found && r.channels == 1)
        std::fprintf(stderr, "morvane-demo: %s: no Oric tape signal in it; played all the same\n", o.wav.c_str());
    else if (!played.found && choose)
        std::fprintf(stderr, "morvane-demo: %s: no Oric tape signal on any of its %d channels; played all the same\n",
                     o.wav.c_str(), r.channels);
    else if (!played.found)
        std::fprintf(stderr, "morvane-demo: %s: no Oric tape signal on %s; played all the same (is it the right "
                             "channel? --channel)\n", o.wav.c_str(), channel.c_str());
    pc_link_start(demo, sender, {}, o.deck);
    deck_sound sound;
    deck_sound_begin(sound, demo.machine.deck, r.rate, o.deck);
    std::vector<float> piece(65536);
    for (std::size_t n; (n = recording_read(r, piece.data(), piece.size())) > 0;)
        deck_sound_play(sound, piece.data(), n);
    deck_sound_end(sound);
    // Known of every format once it is read through.
    if (!r.short_by.empty())
        std::fprintf(stderr, "morvane-demo: %s: %s: played as far as it goes\n", o.wav.c_str(), r.short_by.c_str());
    // The Oric's input hears nothing below its hysteresis, and little just above it.
    const double heard = r.peak * std::pow(10.0, o.deck.level_db / 20);
    if (heard > 0 && heard < 2 * tape_input_hysteresis)
        std::fprintf(stderr, "morvane-demo: %s peaks at %.1f dBFS as played, too quiet for the Oric's input (it hears "
                             "nothing below %.0f dBFS): record it louder, peaking about -6 dBFS\n",
                     o.wav.c_str(), 20 * std::log10(heard), 20 * std::log10(tape_input_hysteresis));
    recording_close(r);
}

// The Oric set up with its tape, before the capture program touches its port.
void set_up(demo_options& o)
{
    const std::string sender_path = find_data("sender.tap");
    std::vector<tap_file> sender, tape;
    if (!load(sender_path, sender))
        std::exit(exit_failed);
    if (!o.wav.empty()) {
        play_recording(o, sender[0]);
    } else {
        if (o.tape.empty())
            o.tape = find_data(MORVANE_DEMO_DEFAULT_TAPE);
        if (!load(o.tape, tape))
            std::exit(exit_failed);
        std::fprintf(stderr, "morvane-demo: a virtual Oric runs the sender and plays %s\n", o.tape.c_str());
        pc_link_start(demo, sender[0], tape, o.deck);
    }
    demo.access_ns = 3000; // a port access and a keyboard poll, as on a PC of the time
}

} // namespace

int main(int argc, char** argv)
{
    open_standard_streams();
    demo_options o = parse(std::vector<std::string>(argv + 1, argv + argc));
    std::atexit(end_by_stop_signal); // as the real platform: ends a stopped run by its signal
    set_up(o);
    // With no one at a keyboard, the end of the input is no key: the whole tape plays.
    demo_stops_at_the_end = isatty(STDIN_FILENO) == 0;
    demo_status_line = isatty(STDERR_FILENO) != 0;
    keys_are_bytes();
    start_keyboard();
    const int status = run_transfer();
    if (status != exit_ok || demo_waves_lost_at < 0)
        return status;
    std::fprintf(stderr, "morvane-demo: image.tap lacks the %lu waves that the Oric lost from %.1f s of tape on\n",
                 demo_waves_lost(), demo_waves_lost_at);
    return exit_waves_lost;
}
