// The decoder alone on a full-buffer capture of real tapes (every fixture in fast
// format, one after another until the capture buffer's 6,480,000 bits are used), and
// the images for timing morvane-image from outside:
//   bench_decode                      the decoder's time per full buffer
//   bench_decode 45min PATH           45 minutes of fast tape as a pulse image
//   bench_decode ff PATH              a file's leader and header, then 16 MiB of 0xFF
//   bench_decode damaged SEED PATH    the fixtures, fast and slow, with the damage of an
//                                     old tape (flips, dropouts, pauses; some inverted),
//                                     for comparing two builds' output
//   bench_decode faults               a table: for each fault of old tapes and each
//                                     layout, the data bytes right, the wrong bytes that
//                                     no spot stands at, files lost, and the exit status
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "fixtures.h"
#include "tape/sources/pulse_image.h"
#include "tape/report/report.h"
#include "tape_damage.h"
#include "tape_judge.h"

namespace {

// Whole tapes, fast and slow by turns, until the image holds `image_bits`.
std::vector<std::uint8_t> waves_for(std::uint64_t image_bits, bool slow_too)
{
    const std::vector<tap_file> files = every_fixture("bench_decode");
    std::vector<std::uint8_t> waves;
    std::uint64_t bits = 0;
    for (int round = 0; bits < image_bits; ++round) {
        // One round in four is slow, rounds 3, 7, 11 and so on, and only when slow_too is set; the
        // 45min image passes false and stays fast throughout.
        const tape_format format = slow_too && round % 4 == 3 ? tape_format::slow : tape_format::fast;
        for (const std::uint8_t w : make_tape(files, format).waves) {
            waves.push_back(w);
            bits += pulse_length(w);
            // This leaves only the inner loop, but the outer condition is then false as well. The
            // last tape can therefore stop at any wave, and the total passes image_bits by less
            // than one pulse.
            if (bits >= image_bits)
                break;
        }
    }
    return waves;
}

bool write_file(const char* path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    // The result of fclose counts too: buffered bytes may only reach the disk there, so a full
    // disk can show up first at the close.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_decode: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

// One row of the table, summed over several decoded copies of a tape: add is called once for each
// copy, then print once. print divides by data, so at least one add with data bytes has to come
// first.
struct fault_row {
    std::size_t data = 0, right = 0, unspotted = 0, lost = 0;
    int statuses = 0; // bit s: exit status s was seen
    int runs = 0;
    // print leaves this sum out; the row for flipped waves puts it into its label instead.
    std::size_t blind = 0; // wrong bytes whose parity two flips left right
    void add(const std::vector<tap_file>& files, const tape_report& report, const byte_set& parity_blind_bytes = {})
    {
        const verdict v = judge(files, report, parity_blind_bytes, true);
        blind += v.undetectable;
        data += v.data_bytes;
        right += v.right;
        unspotted += v.unreported;
        lost += v.lost_files;
        // No program is run here, so the exit status is derived from the report: clean counts as
        // 0, anything else as 1.
        statuses |= 1 << (tape_clean(report) ? 0 : 1);
        // A wrong byte or a lost file with status 0 is the worst outcome: marked apart.
        if (v.clean && !v.all_right)
            statuses |= 4;
        ++runs;
    }
    void print(const std::string& what) const
    {
        std::string status;
        // Stops before bit 2, which is the mark for a wrong result and no exit status. So statuses
        // 3 prints "0,1", and 5 prints "0 (0 while wrong)".
        for (int s = 0; s < 2; ++s)
            if (statuses & (1 << s))
                status += (status.empty() ? "" : ",") + std::to_string(s);
        if (statuses & 4)
            status += " (0 while wrong)";
        std::printf("| %-60s | %8.3f%% | %7zu | %4zu | %-6s |\n", what.c_str(),
                    100.0 * static_cast<double>(right) / static_cast<double>(data), unspotted, lost, status.c_str());
    }
};

const char* format_word(tape_format f) { return f == tape_format::fast ? "fast" : "slow"; }

// Every fault the decoder is judged on, each on a tape of several files.
void fault_table()
{
    std::printf("| fault | data right | wrong, no spot | files lost | status |\n|---|---|---|---|---|\n");
    // The order matters: marks[0] and marks[2] below pick the first and third file by position,
    // and kong.back() must be the last file on the tape.
    const std::vector<tap_file> kong = load_fixtures("bench_decode", {"orickong-en.tap", "rl-bas.tap", "rl-bin.tap"});
    // orickong-en: " Loader_en", an empty name, "main" (38,503 bytes).
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        // Kept undamaged for the whole pass; each run damages its own copy, so faults never add up
        // from one run to the next.
        const wave_tape clean = make_tape(kong, format);
        struct place {
            const char* what;
            std::size_t wave;
        };
        const std::size_t unit = format == tape_format::fast ? 1 : 6; // waves a tape bit, about
        // A byte's frame is taken as 13 tape bits, so these are starts of frames: the data place
        // lies 5000 bytes in, which is 65,000 waves in fast format and 390,000 in slow.
        const place places[] = {
            {"data", clean.marks[2].data + 13 * unit * 5000},
            {"name", clean.marks[0].name + 13 * unit},
            {"header", clean.marks[2].header + 2 * 13 * unit},
            {"leader", clean.marks[2].leader + 5 * 13 * unit},
        };
        // Each at every wave of two bytes' span: every place in a frame.
        for (const place& p : places)
            for (const bool hiss : {false, true}) {
                fault_row row;
                // 26 runs in either format: fast shifts by 0 to 25 waves, slow by 0, 6, 12 up to
                // 150, one tape bit at a time.
                for (std::size_t shift = 0; shift < 26 * unit; shift += unit) {
                    wave_tape t = clean;
                    // Seeded from the shift, so each place gets its own hiss and a rerun repeats
                    // it. Only the hiss branch draws from it.
                    std::mt19937_64 rng(shift + 1);
                    if (hiss)
                        noise_waves(t, p.wave + shift, 50, rng);
                    else
                        drop_waves(t, p.wave + shift, 50);
                    row.add(kong, decode_tape(pulse_image(t.waves)));
                }
                row.print(std::string("dropout of 50 waves ") + (hiss ? "as hiss" : "as one long wave") + " in " +
                          p.what + ", " + format_word(format));
            }
        for (const double rate : {1e-5, 1e-4}) {
            fault_row row;
            for (std::uint64_t seed = 1; seed <= 8; ++seed) {
                wave_tape t = clean;
                std::mt19937_64 rng(seed);
                // The places flipped are kept because parity_blind needs them, with the damaged
                // tape, to find the bytes whose parity cannot show the fault.
                const std::vector<std::size_t> flipped = flip_at_random(t, rate, rng);
                row.add(kong, decode_tape(pulse_image(t.waves)), parity_blind(t, flipped));
            }
            char what[80];
            // Built after the runs, unlike a fixed label, because row.blind is complete only then.
            std::snprintf(what, sizeof what, "flipped waves at %g (%zu bytes parity cannot see), %s", rate, row.blind,
                          format_word(format));
            row.print(what);
        }
        for (const double rate : {1e-4, 1e-3})
            for (const bool missing : {true, false}) {
                fault_row row;
                for (std::uint64_t seed = 1; seed <= 4; ++seed) {
                    wave_tape t = clean;
                    std::mt19937_64 rng(seed);
                    if (missing)
                        miss_edges_at_random(t, rate, rng);
                    else
                        add_edges_at_random(t, rate, rng);
                    row.add(kong, decode_tape(pulse_image(t.waves)));
                }
                char what[80];
                std::snprintf(what, sizeof what, "%s edges at %g, %s", missing ? "missing" : "spurious", rate,
                              format_word(format));
                row.print(what);
            }
        {
            fault_row row;
            for (std::uint64_t seed = 1; seed <= 4; ++seed) {
                wave_tape t = clean;
                std::mt19937_64 rng(seed);
                noise_before(t, format == tape_format::fast ? 4000 : 9600, rng); // about 2 s
                row.add(kong, decode_tape(pulse_image(t.waves)));
            }
            row.print(std::string("2 s of hiss before the first leader, ") + format_word(format));
        }
        // Layouts.
        {
            // With both lengths at zero, the data follows the name at once and the next leader
            // follows the data at once. The layout after this one changes only the trailer, which
            // separates the two effects.
            tape_layout tight;
            tight.gap_bits = 0;
            tight.trailer_bits = 0;
            const std::vector<tap_file> three = load_fixtures("bench_decode", {"orickong-en.tap"});
            fault_row row;
            row.add(three, decode_tape(pulse_image(make_tape(three, format, tight).waves)));
            row.print(std::string("three files, no gap after the name, no trailer, ") + format_word(format));
        }
        {
            tape_layout tight;
            tight.trailer_bits = 0;
            fault_row row;
            row.add(kong, decode_tape(pulse_image(make_tape(kong, format, tight).waves)));
            row.print(std::string("a leader right after the data, ") + format_word(format));
        }
        {
            fault_row row;
            for (const std::size_t keep : {std::size_t{100}, kong.back().data.size() / 2}) {
                wave_tape t = clean;
                // Cuts a few waves into a frame and not between two: keeping 100 bytes in fast
                // format ends the tape 1304 waves after the data starts, 4 waves into the next
                // byte. The result is still judged against the whole of kong.
                t.waves.resize(t.marks.back().data + 13 * unit * keep + 4);
                row.add(kong, decode_tape(pulse_image(t.waves)));
            }
            row.print(std::string("a file cut at the end of the tape, ") + format_word(format));
        }
        {
            const std::vector<tap_file> short_last = load_fixtures("bench_decode", {"rl-bas.tap", "ch376-cd.tap"});
            fault_row row;
            row.add(short_last, decode_tape(pulse_image(make_tape(short_last, format).waves)));
            row.print(std::string("ch376-cd.tap (1 byte short) last on the tape, ") + format_word(format));
        }
    }
    // The image itself damaged: one bit of a pulse in a file's data, 30 places.
    {
        const wave_tape t = make_tape(kong, tape_format::fast);
        const std::vector<std::uint8_t> image = pulse_image(t.waves);
        // Marks count waves, but the flip below needs a bit of the image, so the pulse lengths of
        // all waves before the third file's data are added up.
        std::uint64_t data_bit = 0;
        for (std::size_t i = 0; i < t.marks[2].data; ++i)
            data_bit += pulse_length(t.waves[i]);
        fault_row row;
        int outside = 0;
        for (int k = 0; k < 30; ++k) {
            std::vector<std::uint8_t> damaged = image;
            // Each run flips one bit in a fresh copy. As 1009 is 126 * 8 + 1, the flip moves on by
            // one bit position within the byte each time. The last, k = 29, is 29,268 bits into
            // the data, far from the end of a file of 38,503 bytes.
            flip_image_bit(damaged, data_bit + 1009 * static_cast<std::uint64_t>(k) + 7);
            const tape_report report = decode_tape(damaged);
            row.add(kong, report);
            // Adds 1 for a report with any such damage, however many pulses it counts, so the
            // total can be set against the 30 runs.
            outside += report.damage_outside_files > 0;
        }
        row.print("one image bit flipped in a file's data (30 places), fast");
        std::printf("  of these, reported as malformed pulses outside any file: %d of 30\n", outside);
    }
    // 100 KB of zero bytes, alone and before a good file: the same words.
    {
        const std::vector<std::uint8_t> zeros(100000, 0);
        std::vector<std::uint8_t> before = zeros;
        const std::vector<tap_file> one = load_fixtures("bench_decode", {"rl-bas.tap"});
        const std::vector<std::uint8_t> good = pulse_image(make_tape(one, tape_format::fast).waves);
        // Joined as whole bytes, so the good image keeps its alignment.
        before.insert(before.end(), good.begin(), good.end());
        // make_pair turns both texts into plain pointers; the two pairs then have one type, which
        // the braced list needs although the texts differ in length.
        for (const auto& [what, image] : {std::make_pair("100 KB of 0x00 alone", zeros),
                                          std::make_pair("100 KB of 0x00 before a good file", before)}) {
            const tape_report r = decode_tape(image);
            std::printf("  %s: malformed pulses outside any file: %llu; %zu files; status %d\n", what,
                        static_cast<unsigned long long>(r.damage_outside_files), r.files.size(), tape_clean(r) ? 0 : 1);
        }
    }
}

} // namespace

// Each mode returns by itself. An unknown word or a wrong number of arguments falls through to the
// usage text and status 2; a failed write gives 1. Only a call without arguments reaches the
// timing.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "faults") == 0) {
        fault_table();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "45min") == 0) {
        // At 4800 image bits a second this is 12,960,000 bits, or 1,620,000 bytes.
        const std::vector<std::uint8_t> image = pulse_image(waves_for(45ull * 60 * 4800, false));
        return write_file(argv[2], image) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "ff") == 0) {
        std::vector<tap_file> one(1, every_fixture("bench_decode").front());
        wave_tape t = make_tape(one, tape_format::fast);
        // Cut where the first file's data would begin, so the decoder has a header promising data
        // and then meets only 0xFF.
        t.waves.resize(t.marks[0].data);
        std::vector<std::uint8_t> image = pulse_image(t.waves);
        image.resize(image.size() + (16u << 20), 0xFF);
        return write_file(argv[2], image) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "damaged") == 0) {
        const unsigned long seed = std::strtoul(argv[2], nullptr, 10);
        // One generator serves all three rounds, so the seed alone fixes the image. An added,
        // removed or reordered draw changes all the damage after it.
        std::mt19937_64 rng(seed);
        std::vector<std::uint8_t> waves;
        for (int round = 0; round < 3; ++round) {
            // Exactly one of the three rounds is slow: for seed 1 it is round 2, for seed 3 round
            // 0.
            const tape_format format = (seed + static_cast<unsigned long>(round)) % 3 == 0 ? tape_format::slow : tape_format::fast;
            wave_tape t = make_tape(every_fixture("bench_decode"), format);
            if (round == 0 && seed % 2 == 1)
                start_late(t, 1000 + rng() % 5000);
            // Seeds divisible by 5 get the heaviest rate; the others get 1e-4 to 7e-4, for example
            // 3e-4 for seed 9.
            flip_at_random(t, seed % 5 == 0 ? 1e-3 : 1e-4 * static_cast<double>(seed % 7 + 1), rng);
            // The size is tested on each pass since the damage may change it. Above 100, the
            // subtraction below cannot wrap, and at least 51 waves remain from the chosen place,
            // more than the 30 a dropout can take.
            for (int k = 0; k < 20 && t.waves.size() > 100; ++k) {
                const std::size_t at = rng() % (t.waves.size() - 50);
                if (k % 2 == 0)
                    drop_waves(t, at, 1 + rng() % 30);
                else
                    pause_before(t, at);
            }
            // Comes after the other damage so that this is inverted too. It touches the middle
            // tape alone, for seeds such as 2, 6 and 10, so the polarity changes twice within one
            // image.
            if (seed % 4 == 2 && round == 1)
                invert_signal(t);
            waves.insert(waves.end(), t.waves.begin(), t.waves.end());
        }
        return write_file(argv[3], pulse_image(waves)) ? 0 : 1;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_decode [45min PATH | ff PATH | damaged SEED PATH | faults]\n");
        return 2;
    }
    // Built once, outside the timed part; 6,480,000 bits are about 810,000 bytes.
    const std::vector<std::uint8_t> image = pulse_image(waves_for(6480000, true));
    double best = 1e9;
    std::size_t files = 0, bytes = 0;
    for (int run = 0; run < 15; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const tape_report report = decode_tape(image);
        // The shortest of 15 runs is kept, as other load on the machine can only add time. The
        // counting below comes after the clock is read.
        best = std::min(best, seconds_since(start));
        files = report.files.size();
        // Reset for each run, or the total would be 15 times too large.
        bytes = 0;
        for (const found_file& f : report.files)
            bytes += f.file.data.size();
    }
    // The rate is in millions of image bytes a second, not of the data bytes found.
    std::printf("decoder, full-buffer capture (%zu bytes, %zu files, %zu data bytes found): %.1f ms, %.0f MB/s"
                " (goal: 3 times faster than before, with morvane-image's I/O)\n",
                image.size(), files, bytes, best * 1e3, static_cast<double>(image.size()) / best / 1e6);
    return 0;
}
