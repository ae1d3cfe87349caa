/*
 * Turns argv into an image_options in two stages. The loop first sorts words from options and
 * checks each option's own value; what follows it then judges the command, how many files it was
 * given and which options it takes. An error in the first stage ends the run at once, even with
 * --help elsewhere on the line. Options are stored in `o` as they are met, but the command, images
 * and OUT only at the very end, so `o` is complete only when -1 is returned.
 */
#include "tools/image_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/exit_status.h"
#include "tools/screen_command.h"

namespace {

// Shared by bad_usage, on standard error, and the help, on standard output.
const char usage_lines[] = "usage: morvane-image info [--json] IMAGE...\n"
                           "       morvane-image tap IMAGE... OUT\n"
                           "       morvane-image wav [--rate HZ] IMAGE OUT\n"
                           "       morvane-image wav [--rate HZ] [--slow] GAME.TAP OUT.wav\n"
                           "       morvane-image map IMAGE OUT.svg\n"
                           "       morvane-image screen [--scale N] IMAGE FILE_NUMBER OUT.png\n"
                           "       morvane-image page IMAGE... OUT.html\n"
                           "       morvane-image page DIR OUT.html\n"
                           "       morvane-image --help | --version\n";

// Printed straight after usage_lines, hence the empty line it begins with. The ranges it quotes
// are enforced elsewhere, the rate's in parse_rate and the scale's in parse_scale, so a change
// there has to be made here too.
const char help_text[] =
    "\n"
    "Finds the Oric files on a tape captured by morvane, in fast or slow format, and\n"
    "reports every damaged spot.\n"
    "\n"
    "  info  print what is on the tape and what is damaged\n"
    "  tap   write the files found as one .TAP, and print the same report\n"
    "  wav   write the image as audio (mono, 8-bit), for emulators and real Orics;\n"
    "        of a .TAP, the sound of its files (mono, 16-bit, peaking at -6 dBFS),\n"
    "        to play into an Oric's tape input and load with CLOAD\"\", or to record\n"
    "        onto a cassette\n"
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
    "disagree (the byte stays in doubt); a pass given twice counts once.\n"
    "\n"
    "IMAGE is told by its content, never by its name: a capture, or a sound recording\n"
    "of the tape (WAV, FLAC or AIFF, 8 to 192 kHz, any channels), decoded as a\n"
    "capture is, with its own times (mm:ss.sss); an Oric .TAP only by wav. An OUT that\n"
    "holds a capture, a sound recording or what another command writes is kept, and\n"
    "so is an existing file that tap would replace with no file: --force writes it\n"
    "all the same.\n"
    "\n"
    "IMAGE and OUT are file names, or - for standard input and standard output (the\n"
    "report then goes to standard error). IMAGE may be a pipe. OUT is replaced only\n"
    "once it is complete.\n"
    "\n"
    "  --json                info: the whole report as one JSON document, every spot\n"
    "  --rate HZ, --rate=HZ  the WAV's sample rate, 4800 to 384000 (the default:\n"
    "                        44100); at 4800, 8-bit for the emulators that take\n"
    "                        only that, a .TAP's sound too\n"
    "  --slow                wav of a .TAP: in slow format\n"
    "  --scale N             screen: each screen pixel N x N, 1 (the default) to 16\n"
    "  --force               tap, wav, map, screen, page: replace OUT even where it\n"
    "                        looks a mix-up\n"
    "  --channel C           a recording's channel: left, right, mix or its number\n"
    "                        from 1 (the default: the one with the strongest tape\n"
    "                        signal)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "  --                    what follows are file names, even those starting with -\n"
    "\n"
    "Exit status: 0 every file decoded clean (wav: the audio was written); 1 something\n"
    "in a file damaged or no file found, the output still written (info, tap, map,\n"
    "page); 2 bad usage, a file that cannot be read or written, or a mix-up refused.\n"
    "screen: 0 once the picture is written, 2 with the reason (a file that is no\n"
    "screen). See morvane-image(1).\n";


// Leaves `rate` untouched when it returns false, so a refused value never reaches the options.
bool parse_rate(const std::string& text, std::uint32_t& rate)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good rate.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // The whole text has to be the number: "44100" ends at its terminator, "44100Hz" stops at the
    // H and is refused, and a text with no digits leaves `end` at its start. The minus sign is
    // tested apart because strtoul accepts one and wraps the result to a large unsigned value.
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || value < 4800 || value > 384000)
        return false;
    rate = static_cast<std::uint32_t>(value);
    return true;
}


} // namespace

// Returns the status so that a caller can say what is wrong and end in one statement.
int bad_usage(const std::string& what)
{
    std::fprintf(stderr, "morvane-image: %s\n%sTry 'morvane-image --help' for more.\n", what.c_str(), usage_lines);
    return exit_usage;
}


// Options may stand before, between or after the words: `info a.tap --json` and `--json info
// a.tap` read the same.
int parse_command_line(int argc, char** argv, image_options& o)
{
    std::vector<std::string> words; // the command and its files
    bool rate_given = false, help = false, version = false, options_done = false, scale_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone - is a word because it names standard input or output. An empty argument is a
        // word too, and so counts as a file.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Only options with two dashes are split at =, and at the first one: --rate=48000 gives
        // the name --rate and the value 48000. Without an =, `eq` is npos and substr takes the
        // whole argument as the name, so -h=1 ends as an unknown option.
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        if (name == "--force") {
            if (eq != std::string::npos)
                return bad_usage("--force takes no value");
            o.force = true;
        } else if (name == "--rate") {
            // Without an =, the next argument is the value whatever it looks like, and ++i keeps
            // the loop from reading it again: in `--rate --slow`, parse_rate gets --slow and
            // refuses it.
            std::string value;
            if (eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return bad_usage("--rate needs a value in Hz, e.g. --rate 44100");
            if (!parse_rate(value, o.rate)) {
                std::fprintf(stderr, "morvane-image: the rate must be a whole number of Hz from 4800 to 384000, not '%s'\n",
                             value.c_str());
                return exit_usage;
            }
            rate_given = true;
        } else if (name == "--slow") {
            if (eq != std::string::npos)
                return bad_usage("--slow takes no value");
            o.slow = true;
        } else if (name == "--scale") {
            // A missing value is passed on as an empty text, leaving parse_scale to judge it;
            // --channel does the same with its own parser.
            const std::string value = eq != std::string::npos ? arg.substr(eq + 1) : i + 1 < argc ? argv[++i] : "";
            if (!parse_scale(value, o.scale))
                return bad_usage("--scale takes a whole number from 1 to 16, not '" + value + "'");
            scale_given = true;
        } else if (name == "--channel") {
            const std::string value = eq != std::string::npos ? arg.substr(eq + 1) : i + 1 < argc ? argv[++i] : "";
            if (!parse_recording_channel(value, o.channel))
                return bad_usage("--channel takes left, right, mix or a channel's number from 1, not '" + value + "'");
            o.channel_given = true;
        } else if ((name == "--help" || name == "-h" || name == "--version" || name == "--json") &&
                   eq != std::string::npos) {
            return bad_usage(name + " takes no value");
        } else if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version") {
            version = true;
        } else if (name == "--json") {
            o.json = true;
        } else {
            // A file whose name starts with - lands here unless it comes after -- or is written
            // with a path, as ./-a.tap.
            return bad_usage("unknown option '" + arg + "'");
        }
    }
    // Comes before the checks of command and files, so help needs neither, and it wins over
    // --version when both are given.
    if (help || (!words.empty() && words[0] == "help")) {
        std::fputs(usage_lines, stdout);
        std::fputs(help_text, stdout);
        // Output to a file or pipe is buffered, so a full disk may show only at the flush; its
        // result decides the status.
        return std::fflush(stdout) == 0 ? exit_clean : cannot("write", "standard output");
    }
    if (version) {
        std::printf("morvane-image %s\n", MORVANE_VERSION);
        return std::fflush(stdout) == 0 ? exit_clean : cannot("write", "standard output");
    }
    // Everything below reads words[0] and words.size() - 1, which need at least one word.
    if (words.empty())
        return bad_usage("no command given");
    const std::string& command = words[0];
    // The fewest words that must follow the command; from 2 up, the last of them is OUT.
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
    // info, tap and page take several passes of one tape.
    const bool passes = command == "info" || command == "tap" || command == "page";
    // Names the first word too many: `map a b c` has 3 words after the command against 2, so
    // words[3], c, is reported.
    if (words.size() - 1 > files && !passes)
        return bad_usage(command + ": one file too many: '" + words[files + 1] + "'");
    // Whether an option fits the command waits until here, since it may come before the command.
    // Whether --slow or --channel suits the file itself depends on its content, which
    // write_wav_pass and open_pass check once it is opened.
    if (rate_given && command != "wav")
        return bad_usage("--rate is for wav only");
    if (o.slow && command != "wav")
        return bad_usage("--slow is for wav of a .TAP only");
    o.rate_given = rate_given;
    if (o.json && command != "info")
        return bad_usage("--json is for info only");
    // Tests the flag and not the value, because --scale 1 equals the default and could not be told
    // from no option.
    if (scale_given && command != "screen")
        return bad_usage("--scale is for screen only");
    o.command = command;
    if (command == "screen") {
        o.images = {words[1]};
        o.file_number = words[2];
    } else {
        // Drops OUT from the end, except for info, which has none: `tap a b out` gives the images
        // a and b. For wav and map the count check above leaves exactly one image.
        o.images.assign(words.begin() + 1, words.end() - (files == 2 ? 1 : 0));
    }
    // An empty OUT tells main and open_pass that there is no output to examine.
    o.out = files >= 2 ? words.back() : "";
    // Outside the exit statuses, which are 0 to 2: main ends on anything from 0 up.
    return -1;
}
