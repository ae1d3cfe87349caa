// No wrong byte without a spot: a table of the faults that real tapes and everyday
// captures meet, each laid out by a generator of its own that knows the tape's layout
// (leader, 0x24, header, name, gap, data, any number of stop bits, fast or slow) and
// nothing of the decoder's. Over every row: each byte that does not come back right lies
// inside a spot that names it (from its file byte to file byte + count - 1), and status 0
// only when the tape came back exact. Rows the decoder still fails are marked, with the
// reason; they print their figures and are not held to the rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/packed.h"
#include "tape/decoder/decode.h"
#include "tape/report/report.h"
#include "tape/sources/pulse_image.h"

namespace {

// ---- The generator: files laid out as waves, as an Oric tape holds them ----

struct tape_choice {
    tape_format format = tape_format::fast;
    int stop_bits = 3;
};

// Where a laid-out file's bytes begin, in waves.
struct laid_file {
    tap_file file;
    std::size_t header_wave = 0;             // the start bit of header byte 0
    std::vector<std::size_t> data_wave;      // the start bit of every data byte laid out
    std::size_t end_wave = 0;                // one past the last data byte
};

struct laid_tape {
    tape_choice choice;
    std::vector<std::uint8_t> waves; // one per wave: 1 short, 0 long
    std::vector<laid_file> files;
};

void put_bit(laid_tape& t, int bit)
{
    if (t.choice.format == tape_format::fast)
        t.waves.push_back(static_cast<std::uint8_t>(bit));
    else
        t.waves.insert(t.waves.end(), bit ? 8 : 4, static_cast<std::uint8_t>(bit));
}

// A start bit 0, the data least significant bit first, the parity that makes the 1s of
// data and parity odd, and the stop bits.
void put_byte(laid_tape& t, std::uint8_t byte)
{
    put_bit(t, 0);
    int ones = 0;
    for (int i = 0; i < 8; ++i) {
        const int bit = byte >> i & 1;
        ones += bit;
        put_bit(t, bit);
    }
    put_bit(t, ones % 2 == 0 ? 1 : 0);
    for (int i = 0; i < t.choice.stop_bits; ++i)
        put_bit(t, 1);
}

// `data_laid` data bytes of each file go on the tape (all of them by default): a file
// shorter than its header when fewer.
laid_tape lay_tape(const std::vector<tap_file>& files, tape_choice choice, std::size_t last_data_laid = SIZE_MAX,
                   bool tape_ends_there = false)
{
    laid_tape t;
    t.choice = choice;
    for (int i = 0; i < 200; ++i)
        put_bit(t, 1);
    for (std::size_t k = 0; k < files.size(); ++k) {
        laid_file f;
        f.file = files[k];
        for (int i = 0; i < 16; ++i)
            put_byte(t, 0x16);
        put_byte(t, 0x24);
        f.header_wave = t.waves.size();
        for (const std::uint8_t b : f.file.header)
            put_byte(t, b);
        for (const char c : f.file.name)
            put_byte(t, static_cast<std::uint8_t>(c));
        put_byte(t, 0x00);
        for (int i = 0; i < 100; ++i)
            put_bit(t, 1);
        const std::size_t laid = k + 1 == files.size() ? std::min(last_data_laid, f.file.data.size()) : f.file.data.size();
        for (std::size_t i = 0; i < laid; ++i) {
            f.data_wave.push_back(t.waves.size());
            put_byte(t, f.file.data[i]);
        }
        f.file.data.resize(laid);
        f.end_wave = t.waves.size();
        t.files.push_back(f);
        if (tape_ends_there && k + 1 == files.size())
            return t; // the capture stopped right after the last byte
        for (int i = 0; i < 50; ++i)
            put_bit(t, 1);
    }
    for (int i = 0; i < 200; ++i)
        put_bit(t, 1);
    return t;
}

tap_file make_file(const char* name, std::uint16_t start, const std::vector<std::uint8_t>& data)
{
    tap_file f;
    const std::uint16_t end = static_cast<std::uint16_t>(start + data.size() - 1);
    f.header[2] = 0x80;
    f.header[4] = static_cast<std::uint8_t>(end >> 8);
    f.header[5] = static_cast<std::uint8_t>(end);
    f.header[6] = static_cast<std::uint8_t>(start >> 8);
    f.header[7] = static_cast<std::uint8_t>(start);
    f.name = name;
    f.data = data;
    return f;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937_64& rng)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// ---- Judging: every wrong byte named, status 0 only when exact ----

struct tally {
    std::size_t trials = 0, data_bytes = 0, right = 0, unnamed = 0, false_clean = 0, lost_files = 0, inexact = 0;
    std::string first_unnamed;
};

// The bytes of a file that a spot names.
bool named(const found_file& got, long file_byte)
{
    const long data_at = tap_data_offset(got.file);
    for (const damage& d : got.damages) {
        const damage_class& c = damage_class_of(d.kind);
        switch (c.doubt) {
        case doubt_bytes::counted:
            if (file_byte >= d.file_byte && file_byte < d.file_byte + static_cast<long>(d.count))
                return true;
            break;
        case doubt_bytes::addresses: // the addresses, and so the data's end
            if ((file_byte >= tap_header_offset + 4 && file_byte < tap_header_offset + 8) || file_byte >= data_at)
                return true;
            break;
        case doubt_bytes::name:
            if (file_byte >= tap_name_offset && file_byte < data_at)
                return true;
            break;
        case doubt_bytes::none:
            break;
        }
        if (c.missing == missing_bytes::never_came && file_byte >= d.file_byte)
            return true;
    }
    return false;
}

void judge(const laid_tape& t, const tape_report& report, const std::string& trial, tally& sum)
{
    ++sum.trials;
    bool exact = report.files.size() == t.files.size();
    std::size_t next = 0;
    for (const laid_file& want : t.files) {
        sum.data_bytes += want.file.data.size();
        std::size_t at = report.files.size();
        for (std::size_t i = next; i < report.files.size() && at == report.files.size(); ++i)
            if (report.files[i].file.name == want.file.name)
                at = i;
        // A damaged name: the next file in tape order, unless it is the next one laid out.
        const bool next_is_later = &want != &t.files.back() && next < report.files.size() &&
                                   report.files[next].file.name == (&want + 1)->file.name;
        if (at == report.files.size() && next < report.files.size() && !next_is_later)
            at = next;
        if (at == report.files.size()) {
            ++sum.lost_files;
            exact = false;
            continue;
        }
        next = at + 1;
        const found_file& got = report.files[at];
        auto check = [&](long file_byte, bool same) {
            if (same)
                return;
            exact = false;
            if (!named(got, file_byte) && sum.unnamed++ == 0)
                sum.first_unnamed = trial + ": \"" + want.file.name + "\" file byte " + std::to_string(file_byte);
        };
        for (int k = 0; k < 9; ++k)
            check(tap_header_offset + k, got.file.header[k] == want.file.header[k]);
        for (std::size_t i = 0; i <= std::max(got.file.name.size(), want.file.name.size()); ++i)
            check(tap_name_offset + static_cast<long>(i),
                  i < got.file.name.size() ? i < want.file.name.size() && got.file.name[i] == want.file.name[i]
                                           : i >= want.file.name.size() && i == got.file.name.size());
        const long data_at = tap_data_offset(want.file);
        for (std::size_t i = 0; i < want.file.data.size(); ++i) {
            const bool same = i < got.file.data.size() && got.file.data[i] == want.file.data[i];
            sum.right += same;
            check(data_at + static_cast<long>(i), same);
        }
        // Bytes the file gained: any beyond what was laid out, up to its announced length.
        if (got.file.data.size() > want.file.data.size() && want.file.data.size() == want.file.announced_length())
            check(data_at + static_cast<long>(want.file.data.size()), false);
        if (want.file.data.size() < want.file.announced_length())
            exact = false; // a file shorter than its header is never whole
    }
    if (exact && report.stray_bytes > 0)
        exact = false;
    sum.inexact += !exact;
    if (tape_clean(report) && !exact)
        ++sum.false_clean;
}

// The pulse image the capture program would write of these waves.
tape_report decode(const laid_tape& t)
{
    return decode_tape(pack_waves(t.waves, 1));
}

// ---- The faults ----

struct fault_row {
    const char* what;
    const char* fails_today; // why the decoder still fails it, or nullptr
    std::function<void(tally&)> run;
    bool whole_tape = false;    // nothing on it is damaged: it must come back exact
    bool keeps_received = false; // every byte laid out must come back, whatever the header says
};

const tape_choice both_stops[] = {{tape_format::fast, 3}, {tape_format::fast, 4}, {tape_format::slow, 3},
                                  {tape_format::slow, 4}};

std::string choice_name(tape_choice c)
{
    return std::string(c.format == tape_format::fast ? "fast" : "slow") + ", " + std::to_string(c.stop_bits) + " stop bits";
}

// The first wave of bit `bit` (1-8 the data) of a data byte of the first file.
std::size_t wave_of_bit(const laid_tape& t, std::size_t byte, int bit)
{
    if (t.choice.format == tape_format::fast)
        return t.files[0].data_wave[byte] + static_cast<std::size_t>(bit);
    // Slow: each bit before it is 8 or 4 waves.
    std::size_t w = t.files[0].data_wave[byte] + 4; // the start bit, a 0
    const std::uint8_t b = t.files[0].file.data[byte];
    for (int i = 0; i + 1 < bit; ++i)
        w += (b >> i & 1) ? 8 : 4;
    return w;
}

std::vector<fault_row> fault_rows()
{
    std::vector<fault_row> rows;

    // Data that holds runs of 0x16 and of 0x24, and one that holds a whole file's start
    // (sync bytes, 0x24, a header and a name) with no gap before it.
    auto runs_row = [](const char* what, const char* fails, bool with_header) {
        return fault_row{what, fails, [with_header](tally& sum) {
            std::mt19937_64 rng(1);
            std::vector<std::uint8_t> data = random_bytes(3000, rng);
            std::vector<std::vector<std::uint8_t>> runs = {
                {0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x21}, std::vector<std::uint8_t>(40, 0x16),
                {0x24, 0x24, 0x24, 0x16, 0x24}, {0x16, 0x16, 0x16, 0x24, 0x16, 0x16}};
            if (with_header)
                runs.push_back({0x16, 0x16, 0x16, 0x16, 0x24, 0x00, 0x00, 0x80, 0x00, 0x12, 0x34, 0x10, 0x00, 0x00, 'X', 0x00});
            std::size_t at = 100;
            for (const std::vector<std::uint8_t>& run : runs) {
                std::copy(run.begin(), run.end(), data.begin() + static_cast<long>(at));
                at += 550;
            }
            for (const tape_choice c : both_stops) {
                const laid_tape t =
                    lay_tape({make_file("RUNS", 0x0500, data), make_file("NEXT", 0x2000, random_bytes(200, rng))}, c);
                judge(t, decode(t), choice_name(c), sum);
            }
        }, true};
    };
    rows.push_back(runs_row("runs of 0x16 and 0x24 inside the data of a whole tape", nullptr, false));
    rows.push_back(runs_row("a whole file's start inside the data, no gap before it",
                            "taken for the next file, as a tape written with no gap needs", true));

    rows.push_back({"one wave of a data bit lost, 1s and 0s", nullptr,
                    [](tally& sum) {
        std::mt19937_64 rng(2);
        const tap_file f = make_file("LOSS", 0x0500, random_bytes(600, rng));
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 20; ++trial) {
                laid_tape t = lay_tape({f}, c);
                const std::size_t byte = 50 + static_cast<std::size_t>(trial) * 25;
                const int bit = 1 + trial % 8;
                const std::size_t w = wave_of_bit(t, byte, bit);
                t.waves.erase(t.waves.begin() + static_cast<long>(w));
                judge(t, decode(t), choice_name(c) + ", byte " + std::to_string(byte), sum);
            }
        }
    }});

    rows.push_back({"one spurious edge in a data byte", nullptr, [](tally& sum) {
        std::mt19937_64 rng(8);
        const tap_file f = make_file("EDGE", 0x0500, random_bytes(600, rng));
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 40; ++trial) {
                laid_tape t = lay_tape({f}, c);
                const std::size_t byte = 40 + static_cast<std::size_t>(trial) * 13;
                const std::size_t w = wave_of_bit(t, byte, 1 + trial % 8) + static_cast<std::size_t>(trial % 3);
                t.waves[w] = 1; // the wave cut in two by a click
                t.waves.insert(t.waves.begin() + static_cast<long>(w), 1);
                judge(t, decode(t), choice_name(c) + ", byte " + std::to_string(byte), sum);
            }
        }
    }});

    rows.push_back({"the capture cut inside the data", nullptr,
                    [](tally& sum) {
        std::mt19937_64 rng(3);
        const tap_file f = make_file("CUT", 0x0500, random_bytes(800, rng));
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 20; ++trial) {
                laid_tape t = lay_tape({f}, c);
                const laid_file& lf = t.files[0];
                const std::size_t cut = std::uniform_int_distribution<std::size_t>(lf.data_wave[10], lf.end_wave - 1)(rng);
                t.waves.resize(cut);
                t.waves.resize((cut + 7) / 8 * 8, 1); // the capture completes its last byte with 1s
                judge(t, decode(t), choice_name(c) + ", cut at wave " + std::to_string(cut), sum);
            }
        }
    }});

    rows.push_back({"a dropout inside a run of equal bytes", nullptr, [](tally& sum) {
        std::mt19937_64 rng(4);
        std::vector<std::uint8_t> data = random_bytes(1200, rng);
        std::fill(data.begin() + 400, data.begin() + 656, 0x55);
        const tap_file f = make_file("EQUAL", 0x0500, data);
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 5; ++trial) {
                laid_tape t = lay_tape({f}, c);
                // 41 ms of no signal: one long wave where some 80 fast or 60 slow waves were.
                const std::size_t from = t.files[0].data_wave[450 + static_cast<std::size_t>(trial) * 30] + 3;
                const std::size_t count = c.format == tape_format::fast ? 80 : 60;
                t.waves.erase(t.waves.begin() + static_cast<long>(from), t.waves.begin() + static_cast<long>(from + count));
                t.waves.insert(t.waves.begin() + static_cast<long>(from), 0);
                judge(t, decode(t), choice_name(c) + ", trial " + std::to_string(trial), sum);
            }
        }
    }});

    rows.push_back({"spurious edges at 1e-3",
                    "an edge inside a file's last byte moves only its own bits: its parity alone can tell",
                    [](tally& sum) {
        std::mt19937_64 rng(5);
        const tap_file f = make_file("EDGES", 0x0500, random_bytes(8000, rng));
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 3; ++trial) {
                laid_tape t = lay_tape({f}, c);
                std::vector<std::uint8_t> split;
                std::bernoulli_distribution edge(1e-3);
                for (const std::uint8_t w : t.waves) {
                    if (edge(rng)) { // a wave cut in two by an edge that should not be there
                        split.push_back(1);
                        split.push_back(1);
                    } else {
                        split.push_back(w);
                    }
                }
                t.waves = split;
                judge(t, decode(t), choice_name(c) + ", seed " + std::to_string(trial), sum);
            }
        }
    }});

    // As heavy noise flips them: so many that two land in one byte, which its parity
    // passes, among bytes whose parity fails all around.
    rows.push_back({"waves flipped at random, 1 in 200", nullptr, [](tally& sum) {
        std::mt19937_64 rng(9);
        const tap_file f = make_file("NOISE", 0x0500, random_bytes(6000, rng));
        for (const tape_choice c : both_stops) {
            for (int trial = 0; trial < 3; ++trial) {
                laid_tape t = lay_tape({f}, c);
                std::bernoulli_distribution flip(5e-3);
                for (std::uint8_t& w : t.waves)
                    if (flip(rng))
                        w ^= 1;
                judge(t, decode(t), choice_name(c) + ", seed " + std::to_string(trial), sum);
            }
        }
    }});

    rows.push_back({"a dropout of 50 waves in the header", nullptr,
                    [](tally& sum) {
        std::mt19937_64 rng(6);
        const tap_file f = make_file("main", 0x0500, random_bytes(500, rng));
        for (const tape_choice c : both_stops) {
            for (int start = 0; start < 5; ++start) {
                laid_tape t = lay_tape({f}, c);
                const std::size_t from = t.files[0].header_wave + static_cast<std::size_t>(start) * 7;
                t.waves.erase(t.waves.begin() + static_cast<long>(from), t.waves.begin() + static_cast<long>(from + 50));
                t.waves.insert(t.waves.begin() + static_cast<long>(from), 0);
                judge(t, decode(t), choice_name(c) + ", from header wave +" + std::to_string(start * 7), sum);
            }
        }
    }});

    rows.push_back({"a last file shorter than its header", nullptr,
                    [](tally& sum) {
        std::mt19937_64 rng(7);
        const tap_file first = make_file("FIRST", 0x0500, random_bytes(300, rng));
        const tap_file last = make_file("LAST", 0x0800, random_bytes(400, rng));
        for (const tape_choice c : both_stops) {
            for (const bool ends_there : {false, true}) {
                for (const std::size_t laid : {1u, 2u, 150u, 399u}) {
                    const laid_tape t = lay_tape({first, last}, c, laid, ends_there);
                    judge(t, decode(t),
                          choice_name(c) + ", " + std::to_string(laid) + " of 400 bytes" + (ends_there ? ", tape ends" : ""),
                          sum);
                }
            }
        }
    }, false, true});
    return rows;
}

TEST(EveryByte, NoWrongByteWithoutASpot)
{
    std::printf("%-56s %7s %9s %8s %8s %5s %8s\n", "fault", "trials", "right %", "unnamed", "false 0", "lost",
                "inexact");
    for (const fault_row& row : fault_rows()) {
        tally sum;
        row.run(sum);
        const double right = sum.data_bytes == 0 ? 100 : 100.0 * static_cast<double>(sum.right) / static_cast<double>(sum.data_bytes);
        std::printf("%-56s %7zu %9.3f %8zu %8zu %5zu %8zu%s\n", row.what, sum.trials, right, sum.unnamed,
                    sum.false_clean, sum.lost_files, sum.inexact, row.fails_today ? "  (marked: fails today)" : "");
        const bool holds = sum.unnamed == 0 && sum.false_clean == 0 && (!row.whole_tape || sum.inexact == 0) &&
                           (!row.keeps_received || sum.right == sum.data_bytes);
        if (row.fails_today != nullptr) {
            if (holds)
                std::printf("  %s now passes: unmark it\n", row.what);
            else
                std::printf("  %s: %s%s\n", row.what, row.fails_today,
                            sum.first_unnamed.empty() ? "" : ("; first unnamed: " + sum.first_unnamed).c_str());
            continue;
        }
        SCOPED_TRACE(row.what);
        EXPECT_EQ(sum.unnamed, 0u) << "first: " << sum.first_unnamed;
        EXPECT_EQ(sum.false_clean, 0u);
        if (row.whole_tape) {
            EXPECT_EQ(sum.inexact, 0u) << "a whole tape must come back exact";
        }
        if (row.keeps_received) {
            EXPECT_EQ(sum.right, sum.data_bytes) << "every byte received must be kept";
        }
    }
}

} // namespace
