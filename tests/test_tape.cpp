// morvane-image, run as users run it, on tapes made from real .TAP files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>

#include "tape/report/report.h"
#include "tape_damage.h"
#include "tape_helpers.h"
#include "tape_judge.h"

namespace {

// Builds a scratch path under /tmp. The process id keeps test programs that run at the same time
// off each other's files. Within one process the name alone tells files apart, so two files alive
// together need different names. Nothing is created here; each test removes what it wrote.
std::string scratch(const std::string& name)
{
    return "/tmp/morvane-tape-test-" + std::to_string(getpid()) + "-" + name;
}

// A round trip through the command: the .TAP is parsed to files, laid out as waves, written as a
// capture image and decoded again by "tap". Comparing with the fixture's own bytes, not with the
// parsed files, means a mistake shared by parsing and writing would show as well.
TEST(Tape, FixturesComeBackByteForByte)
{
    for (const char* name : fixture_names) {
        const std::vector<tap_file> files = fixture(name);
        std::vector<std::uint8_t> expected = read_file(std::string(FIXTURES_DIR) + "/" + name);
        // This fixture's header announces 255 data bytes but one is missing from the file. It is
        // the one fixture expected to end with status 1 and a damaged spot, even though the bytes
        // that are there still come back exactly.
        const bool short_data = std::string(name) == "ch376-cd.tap";
        if (short_data)
            expected.erase(expected.begin()); // its leader held four sync bytes; a .TAP holds three
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            const char* format_name = format == tape_format::fast ? "fast" : "slow";
            SCOPED_TRACE(std::string(name) + ", " + format_name);
            const std::string image = scratch("image"), out = scratch("out.tap");
            write_capture_image(tape_waves(files, format, tape_layout{}), image);
            const tool_result r = morvane_image("tap " + image + " " + out);
            EXPECT_EQ(read_file(out), expected);
            // The report names the format once for each file, so the count catches both a lost
            // file and a file recognised in the wrong format.
            EXPECT_EQ(count_of(r.out, std::string(format_name) + " format"), files.size()) << r.out;
            if (short_data) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(count_of(r.out, "data ended early at file byte 276"), 1u) << r.out;
                EXPECT_EQ(count_of(r.out, ": 1 of 255 data bytes missing"), 1u) << r.out;
                EXPECT_EQ(count_of(r.out, "1 damaged spot,"), 1u) << r.out;
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(count_of(r.out, "no damage"), files.size()) << r.out;
            }
            // The "tap" output is cut just after the path in its last "Wrote " line: 6 is the
            // length of "Wrote ", and the rest is the path itself. What comes before must equal
            // the whole "info" output, and what follows the path is not compared.
            EXPECT_EQ(morvane_image("info " + image).out + "Wrote " + out,
                      r.out.substr(0, r.out.rfind("Wrote ") + 6 + out.size()))
                << "info prints the same report";
            std::remove(image.c_str());
            std::remove(out.c_str());
        }
    }
}

// Every .TAP an emulator loads splits into its files: a last file shorter than its header
// says or with no data at all is a file, and bytes where no file begins are junk, each
// stretch with its offset and length, passed over to the next file's three sync bytes.
// Without a list for junk, the split fails at it, as before.
TEST(Tape, OddTapsSplitAsEmulatorsLoadThem)
{
    const std::vector<std::uint8_t> game = read_file(std::string(FIXTURES_DIR) + "/rl-bas.tap"); // 205 bytes, 189 data
    auto with = [&](std::vector<std::uint8_t> bytes, const std::string& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    };
    const std::vector<std::uint8_t> cut100(game.begin(), game.begin() + 100), name_end(game.begin(), game.begin() + 16);
    const std::string stray("\x16\x24", 2), header_cut("\x16\x16\x16\x24\0\0", 6);
    struct odd_case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::size_t> data; // each file's data length
        std::vector<tap_junk> junk;
    };
    const odd_case cases[] = {
        {"a plain .TAP", game, {189}, {}},
        {"junk after the last file", with(game, "junk\n"), {189}, {{205, 5, "no sync bytes and 0x24"}}},
        {"junk between two files", with(with(game, "junk\n"), std::string(game.begin(), game.end())), {189, 189},
         {{205, 5, "no sync bytes and 0x24"}}},
        {"a stray 0x16 0x24 in the junk", with(with(game, "x" + stray + "yz"), std::string(game.begin(), game.end())),
         {189, 189}, {{205, 5, "no sync bytes and 0x24"}}},
        {"a last header cut short", with(game, header_cut), {189}, {{205, 6, "header cut short"}}},
        {"a last name without its 0x00", with(game, header_cut + std::string(7, '\0') + "NAME"), {189},
         {{205, 17, "name without its 0x00"}}},
        {"a last file shorter than its header", cut100, {84}, {}},
        {"a file with no data", name_end, {0}, {}},
        {"nothing but junk", with({}, "hello"), {}, {{0, 5, "no sync bytes and 0x24"}}},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<tap_file> files;
        std::vector<tap_junk> junk;
        std::string why;
        EXPECT_TRUE(parse_tap(c.bytes, files, why, &junk));
        std::vector<std::size_t> data;
        for (const tap_file& f : files)
            data.push_back(f.data.size());
        EXPECT_EQ(data, c.data);
        ASSERT_EQ(junk.size(), c.junk.size());
        for (std::size_t i = 0; i < junk.size(); ++i)
            EXPECT_EQ(tap_junk_text(junk[i]), tap_junk_text(c.junk[i]));
        std::vector<tap_file> strict;
        EXPECT_EQ(parse_tap(c.bytes, strict, why), c.junk.empty());
        if (!c.junk.empty()) {
            EXPECT_EQ(why.rfind(c.junk[0].what, 0), 0u) << why;
        }
    }
    tap_junk one{205, 1, "no sync bytes and 0x24"};
    EXPECT_EQ(tap_junk_text(one), "1 byte at offset 205 (no sync bytes and 0x24)");
}

// Positions are worked out by hand from the frame layout and compared with the report. One case
// flips a bit, so a byte is present but wrong; the other ends the tape, so bytes are missing.
TEST(Tape, DamageIsFoundWhereItIs)
{
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const tape_layout layout;
    // The 200 1s are a lead-in before the file. They shift every tape position that follows, which
    // is why 200 appears again in data_start.
    std::vector<std::uint8_t> bits(200, 1);
    lay_out_file(files[0], layout, bits);
    // Data byte 100 begins after the leader, 0x24, header, "RL", 0x00 and the gap.
    const std::size_t byte_bits = 13;
    const std::size_t data_start = 200 + (layout.leader_bytes + 1 + 9 + 2 + 1) * byte_bits + layout.gap_bits;
    // The start bit of data byte 100, counted from the beginning of the tape. It serves as the
    // place a spot must name and as the point where the second case cuts the tape.
    const std::size_t start_bit = data_start + 100 * byte_bits;
    // The same byte's offset in the .TAP: 3 sync bytes, 0x24, 9 header bytes, "RL", 0x00, then 100
    // data bytes, which makes 116. The tape's leader is longer than three bytes and its gap has no
    // bytes in the .TAP, so this can't be derived from start_bit.
    const long file_byte = 3 + 1 + 9 + 2 + 1 + 100;
    {
        SCOPED_TRACE("a flipped data bit");
        std::vector<std::uint8_t> damaged = bits;
        // In a 13-bit frame, bit 0 is the start bit and bits 1 to 8 are data, so offset 4 is data
        // bit 3. One changed data bit always breaks parity.
        damaged[start_bit + 4] ^= 1;
        std::vector<std::uint8_t> waves;
        tape_to_waves(damaged, tape_format::fast, waves);
        const std::string image = scratch("flip");
        write_capture_image(waves, image);
        const tool_result r = morvane_image("info " + image);
        // The expected place is the start of the damaged byte, not the flipped bit four waves
        // later. In fast format a tape bit is one wave, so start_bit can be used directly as a
        // wave index.
        const std::uint64_t at = image_bit_of_wave(waves, start_bit);
        char expected[160];
        // The image has 4800 bits a second, so image bit 9600 would print as 2.000 s. The whole
        // line is matched, with its indent and newline, so a change to the report's wording must
        // be made here too.
        std::snprintf(expected, sizeof expected, "  parity failure at file byte %ld, image bit %llu, %.3f s\n",
                      file_byte, static_cast<unsigned long long>(at), static_cast<double>(at) / 4800);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.out, expected), 1u) << r.out;
        EXPECT_EQ(count_of(r.out, "1 damaged spot,"), 1u) << r.out;
        std::remove(image.c_str());
    }
    {
        SCOPED_TRACE("a tape cut off in its data");
        // The cut falls exactly between two frames: bytes 0 to 99 are whole and nothing of byte
        // 100 remains. Of 441 data bytes, 341 are then missing.
        std::vector<std::uint8_t> cut(bits.begin(), bits.begin() + static_cast<long>(start_bit));
        std::vector<std::uint8_t> waves;
        tape_to_waves(cut, tape_format::slow, waves);
        const std::string image = scratch("cut"), out = scratch("cut.tap");
        write_capture_image(waves, image);
        const tool_result r = morvane_image("tap " + image + " " + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.out, ": 341 of 441 data bytes missing"), 1u) << r.out;
        // The output holds the 16 bytes before the data and the 100 that were read, 116 in all. It
        // isn't padded to the length the header promises.
        EXPECT_EQ(read_file(out).size(), 3 + 1 + 9 + 2 + 1 + 100u) << "what was there is still written";
        std::remove(image.c_str());
        std::remove(out.c_str());
    }
}

struct wav_header {
    std::uint32_t riff_size, fmt_size, rate, byte_rate, data_size;
    std::uint16_t format, channels, align, bits;
};

// Reads an n-byte little-endian number by starting at its highest byte and shifting down. The
// bytes 44 AC 00 00 give 0xAC44, which is 44100. It doesn't check bounds: at + n must lie within
// the vector, and n can be at most 4.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

TEST(Tape, WavAtExactRates)
{
    const std::vector<std::uint8_t> image_bytes = {0x92, 0x52, 0xA7, 0xAA, 0xAA, 0x7F, 0x01};
    const std::string image = scratch("wav-image");
    {
        std::FILE* f = std::fopen(image.c_str(), "wb");
        std::fwrite(image_bytes.data(), 1, image_bytes.size(), f);
        std::fclose(f);
    }
    const std::uint64_t bits = image_bytes.size() * 8;
    for (const std::uint32_t rate : {4800u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::string wav = scratch("out.wav");
        const tool_result r = morvane_image("wav " + image + " " + wav + (rate == 4800 ? " --rate 4800" : ""));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<std::uint8_t> w = read_file(wav);
        const std::uint32_t samples = static_cast<std::uint32_t>((bits * rate + 4799) / 4800);
        ASSERT_GE(w.size(), 44u);
        EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le(w, 16, 4), 16u);
        EXPECT_EQ(le(w, 20, 2), 1u) << "PCM";
        EXPECT_EQ(le(w, 22, 2), 1u) << "mono";
        EXPECT_EQ(le(w, 24, 4), rate);
        EXPECT_EQ(le(w, 28, 4), rate);
        EXPECT_EQ(le(w, 32, 2), 1u);
        EXPECT_EQ(le(w, 34, 2), 8u);
        EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
        EXPECT_EQ(le(w, 40, 4), samples);
        EXPECT_EQ(le(w, 4, 4), w.size() - 8);
        EXPECT_EQ(w.size(), 44 + samples + samples % 2);
        for (std::uint32_t n = 0; n < samples && 44 + n < w.size(); ++n) {
            const std::uint64_t bit = std::uint64_t{n} * 4800 / rate;
            const int level = (image_bytes[bit / 8] >> (7 - bit % 8)) & 1;
            ASSERT_EQ(w[44 + n], level ? 0xE0 : 0x20) << "sample " << n;
        }
        // A standard reader accepts it.
        const std::string check = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                                  "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" " + wav;
        std::FILE* p = popen(check.c_str(), "r");
        char line[128] = {};
        EXPECT_NE(std::fgets(line, sizeof line, p), nullptr);
        pclose(p);
        EXPECT_EQ(std::string(line), "1 1 " + std::to_string(rate) + " " + std::to_string(samples) + "\n");
        std::remove(wav.c_str());
    }
    std::remove(image.c_str());
}

TEST(Tape, StrangeInputsGetAClearAnswer)
{
    const std::string empty = scratch("empty"), noise = scratch("noise"), cut = scratch("cut-byte"),
                      out = scratch("strange.tap");
    std::fclose(std::fopen(empty.c_str(), "wb"));
    {
        std::mt19937 rng(5);
        std::FILE* f = std::fopen(noise.c_str(), "wb");
        for (int i = 0; i < 3000000; ++i)
            std::fputc(static_cast<int>(rng() & 0xFF), f);
        std::fclose(f);
    }
    {
        write_capture_image(tape_waves(fixture("rl-bas.tap"), tape_format::fast, tape_layout{}), cut);
        std::vector<std::uint8_t> b = read_file(cut);
        b.back() &= 0xF0; // the last byte cut half way
        std::FILE* f = std::fopen(cut.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size() - 1, f);
        std::fputc(b.back(), f);
        std::fclose(f);
    }
    struct strange_case {
        std::string args;
        int status;
        std::string says;
    };
    const strange_case cases[] = {
        {"info " + empty, 1, "No file found on this tape.\nSummary: 0 files, 0 data bytes, 0 damaged spots, tape 0.000 s; "
                            "0 corrected, 0 bytes in doubt in 0 spots; 0 of 0 bytes accounted for\n"},
        {"info " + noise, 2, "is neither a capture nor a sound recording: most of its pulses are malformed"},
        {"tap " + cut + " " + out, 0, "1 malformed pulse outside any file (no file's data is affected)\nSummary: 1 file, 189 data bytes, 0 damaged spots"},
        {"info /nonexistent/image.tap", 2, "cannot open /nonexistent/image.tap: No such file or directory"},
        {"info /tmp", 2, "cannot read /tmp: Is a directory"},
        {"tap " + empty + " " + empty, 2, "is the image itself"},
        {"tap " + empty + " /nonexistent/out.tap", 2, "cannot create /nonexistent/out.tap: No such file or directory"},
        {"wav " + empty + " " + out + " --rate 1000", 2, "the rate must be"},
        {"wav " + empty + " " + out + " --rate 44k", 2, "the rate must be"},
        {"", 2, "usage: morvane-image info [--json] IMAGE..."},
        {"frobnicate " + empty, 2, "usage:"},
        {"tap " + empty, 2, "usage:"},
    };
    for (const strange_case& c : cases) {
        SCOPED_TRACE(c.args);
        const tool_result r = morvane_image(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    for (const std::string& p : {empty, noise, cut, out})
        std::remove(p.c_str());
}

// ---- Damaged tapes: the decoder judged on what old tapes and decks do to waves ----

void expect_sound(const verdict& v, const std::string& what, const tape_report& report)
{
    // First of two separate rules: a wrong byte needs a reported spot near it. Failing here prints
    // the whole report, since the position alone rarely tells why the decoder went astray.
    EXPECT_EQ(v.unreported, 0u) << what << ": a wrong byte with no spot near it, first at " << v.first_unreported
                                << "\n" << report_text(report);
    // Second rule: a result that isn't entirely right may not be called clean. The reverse is
    // allowed here, so a right result may still be reported as doubtful; tests that want a clean
    // status too check it themselves.
    if (!v.all_right) {
        EXPECT_FALSE(v.clean) << what << ": status 0 with a wrong or missing byte\n" << report_text(report);
    }
}

// A named way to spoil a tape. The function changes the tape it is given, so it must be handed a
// copy.
struct wave_damage {
    std::string what;
    std::function<void(wave_tape&)> apply;
    bool all_right; // every byte comes back right and the status is 0
};

// One flipped wave at every place a byte has, and in every part of a file.
TEST(TapeDamage, OneFlippedWaveAnywhere)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap", "rl-bin.tap"});
    // The file being damaged has a neighbour on each side, so harm that spreads to the file before
    // or after it shows up in the verdict.
    const std::size_t middle = 1;
    std::vector<wave_damage> cases;
    // The place is a function of the tape, not a number, because the same file begins at a
    // different wave in fast and slow format. It is called only when the case runs, so one list
    // serves both formats. The inner functions copy the loop variables, which are gone by then.
    auto flip_at = [&](const std::string& what, std::function<std::size_t(const wave_tape&)> where, bool right) {
        cases.push_back({what, [where](wave_tape& t) { flip_wave(t, where(t)); }, right});
    };
    const char* const bit_names[] = {"start bit", "data bit 0", "data bit 1", "data bit 2", "data bit 3",
                                     "data bit 4", "data bit 5", "data bit 6", "data bit 7", "parity bit",
                                     "stop bit 1", "stop bit 2", "stop bit 3"};
    for (int bit = 0; bit < 13; ++bit) {
        // A data or parity bit leaves its byte in doubt; framing bits are put right.
        const bool framing_bit = bit == 0 || bit >= 10;
        // The first byte follows the gap, byte 700 lies well inside the data, and the last has no
        // data after it to help the decoder find its place again.
        for (const std::size_t byte : {std::size_t{0}, std::size_t{700}, files[middle].data.size() - 1})
            flip_at(std::string(bit_names[bit]) + " of data byte " + std::to_string(byte),
                    [=](const wave_tape& t) { return t.wave_of(t.marks[middle].data, byte, bit); }, framing_bit);
    }
    // These are wave numbers from the start of the gap, not bit numbers. In slow format, where a
    // bit takes several waves, they cover a smaller part of the gap.
    for (const std::size_t g : {0, 1, 50, 88, 95, 99})
        flip_at("gap wave " + std::to_string(g), [=](const wave_tape& t) { return t.marks[middle].gap + g; }, true);
    // Unlike the data, these bytes have values known beforehand, so a flip in any of their 13
    // bits, parity included, is expected to be put right.
    for (int bit = 0; bit < 13; ++bit) {
        flip_at("last sync byte bit " + std::to_string(bit),
                [=](const wave_tape& t) { return t.wave_of(t.marks[middle].last_sync, 0, bit); }, true);
        flip_at("0x24 bit " + std::to_string(bit),
                [=](const wave_tape& t) { return t.wave_of(t.marks[middle].dollar, 0, bit); }, true);
        flip_at("first sync byte bit " + std::to_string(bit),
                [=](const wave_tape& t) { return t.wave_of(t.marks[middle].leader, 0, bit); }, true);
    }
    const char* const fields[] = {"unused 0", "unused 1", "type", "autorun", "end high", "end low",
                                  "start high", "start low", "unused 8"};
    // For each of the nine header bytes, tries the start bit, one data bit, the parity bit and one
    // stop bit. A flipped data or parity bit in the type, for example, can be noticed but not
    // undone with certainty, so such rows don't promise a right result.
    for (int k = 0; k < 9; ++k)
        for (const int bit : {0, 3, 9, 11})
            flip_at(std::string("header ") + fields[k] + " bit " + std::to_string(bit),
                    [=](const wave_tape& t) { return t.wave_of(t.marks[middle].header, static_cast<std::size_t>(k), bit); },
                    bit == 0 || bit >= 10 || (k >= 4 && k <= 7)); // an address is put right by the data's length
    // The second character of the name is damaged. A name can hold many values, so a flipped data
    // or parity bit leaves it in doubt, while the 0x00 that ends it is known.
    for (const int bit : {0, 2, 9, 12}) {
        flip_at("name character bit " + std::to_string(bit),
                [=](const wave_tape& t) { return t.wave_of(t.marks[middle].name, 1, bit); }, bit == 0 || bit >= 10);
        flip_at("name's 0x00 bit " + std::to_string(bit),
                [=](const wave_tape& t) { return t.wave_of(t.marks[middle].name_end, 0, bit); }, true);
    }
    cases.push_back({"a pause in the gap", [&](wave_tape& t) { pause_before(t, t.marks[middle].gap + 40); }, true});
    cases.push_back({"a pause late in the gap", [&](wave_tape& t) { pause_before(t, t.marks[middle].gap + 96); }, true});

    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        const wave_tape clean = make_tape(files, format);
        double worst = 100;
        std::string worst_case;
        for (const wave_damage& c : cases) {
            const std::string what = c.what + (format == tape_format::fast ? ", fast" : ", slow");
            // Each case starts from a fresh copy, so damage doesn't add up. Building the clean
            // tape once per format saves laying it out again for each case.
            wave_tape t = clean;
            c.apply(t);
            // From here on most tests call the decoder directly: the waves are packed into an
            // image in memory, decoded, and the report is judged against the original files. No
            // image file or command is involved.
            const tape_report report = decode_tape(pulse_image(t.waves));
            const verdict v = judge(files, report);
            expect_sound(v, what, report);
            const double percent = 100.0 * static_cast<double>(v.right) / static_cast<double>(v.data_bytes);
            if (percent < worst) {
                worst = percent;
                worst_case = what;
            }
            // A floor for all cases, even those not expected to come back whole. The percentage is
            // over the data of all three files, so losing one whole file for a single wave would
            // fail here.
            EXPECT_GE(percent, 99.0) << what;
            // A false all_right asks for nothing more: the result may still be right. Slow format
            // is left out because the check below is stricter and covers it.
            if (c.all_right && format == tape_format::fast) {
                EXPECT_TRUE(v.all_right) << what << "\n" << report_text(report);
                EXPECT_TRUE(v.clean) << what << ": corrected with certainty, so status 0\n" << report_text(report);
            }
            if (format == tape_format::slow) { // a single wave never costs a slow bit
                EXPECT_TRUE(v.all_right && v.clean) << what;
            }
        }
        std::printf("one flipped wave, %s: worst %.3f%% of the data right (%s)\n",
                    format == tape_format::fast ? "fast" : "slow", worst, worst_case.c_str());
    }
}

// One flipped wave at every 41st (fast) or 211th (slow) wave of a three-file tape, so
// that every place in a frame, and every part of a file, is met: the data stays whole
// but for a byte at most, and never a wrong byte with status 0.
TEST(TapeDamage, OneFlippedWaveAcrossATape)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap", "rl-bin.tap"});
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        const wave_tape clean = make_tape(files, format);
        // Neither step shares a factor with 13. In fast data, 41 is three frames and 2 bits, so
        // successive tries land on bits 0, 2, 4 and on to 12, then 1, 3, 5, and reach all 13
        // places. The slow step is larger because a slow tape has about six times the waves.
        const std::size_t stride = format == tape_format::fast ? 41 : 211;
        // Here worst is a smallest count, so it starts at the largest value and the first try
        // replaces it.
        std::size_t tried = 0, worst = SIZE_MAX;
        for (std::size_t w = 0; w < clean.waves.size(); w += stride, ++tried) {
            wave_tape t = clean;
            flip_wave(t, w);
            const tape_report report = decode_tape(pulse_image(t.waves));
            const verdict v = judge(files, report);
            const std::string what = "wave " + std::to_string(w) + (format == tape_format::fast ? ", fast" : ", slow");
            expect_sound(v, what, report);
            // At most one data byte of the whole tape may be wrong. Adding 1 on the left avoids
            // taking it from an unsigned count. It is fatal because thousands of tries could
            // otherwise each print a report.
            ASSERT_GE(v.right + 1, v.data_bytes) << what << "\n" << report_text(report);
            worst = std::min(worst, v.right);
            if (format == tape_format::slow) { // a single wave never costs a slow bit
                ASSERT_TRUE(v.all_right && v.clean) << what << "\n" << report_text(report);
            }
        }
        // Judging an empty report is a short way to get the total number of data bytes in the
        // files.
        std::printf("%zu single flips, %s: at worst %zu of %zu data bytes right\n", tried,
                    format == tape_format::fast ? "fast" : "slow", worst, judge(files, tape_report{}).data_bytes);
    }
}

// Random flips over a long multi-file fast tape: how much comes back.
TEST(TapeDamage, RandomFlipsOnAMultiFileTape)
{
    const std::vector<tap_file> files =
        collection({"orickong-en.tap", "ludo-titl.tap", "ludo-main.tap", "rl-bas.tap", "rl-bin.tap", "edge.tap"});
    const wave_tape clean = make_tape(files, tape_format::fast);
    for (const double rate : {1e-5, 1e-4}) {
        std::size_t right = 0, total = 0, flips = 0, blind_bytes = 0;
        // The seeds are fixed numbers, so a failing tape can be made again from the seed in its
        // message. Eight tapes for each rate are pooled, which evens out an unlucky one.
        for (std::uint64_t seed = 1; seed <= 8; ++seed) {
            wave_tape t = clean;
            std::mt19937_64 rng(seed);
            const std::vector<std::size_t> flipped = flip_at_random(t, rate, rng);
            flips += flipped.size();
            const tape_report report = decode_tape(pulse_image(t.waves));
            // Two flips in one frame leave its parity as it was, so the decoder has nothing to
            // notice. The places of the flips are known here, and those bytes are passed to the
            // judge to be counted as undetectable, not as unreported mistakes.
            const verdict v = judge(files, report, parity_blind(t, flipped));
            blind_bytes += v.undetectable;
            expect_sound(v, "rate " + std::to_string(rate) + ", seed " + std::to_string(seed), report);
            right += v.right;
            total += v.data_bytes;
        }
        const double percent = 100.0 * static_cast<double>(right) / static_cast<double>(total);
        std::printf("flip rate %g: %.3f%% of %zu data bytes right (%zu waves flipped over 8 tapes of %zu waves; "
                    "%zu bytes with two flips that parity cannot see)\n",
                    rate, percent, total, flips, clean.waves.size(), blind_bytes);
        // A fast frame has 13 waves, so at 1e-4 about 0.13% of the bytes are hit, and at 1e-5
        // about 0.013%. The floors of 99.5 and 99.9 leave some room for flips that cost more than
        // their own byte. The comparison with 5e-5 just tells the two rates apart.
        EXPECT_GE(percent, rate < 5e-5 ? 99.9 : 99.5);
    }
}

// Short dropouts and pauses anywhere: whatever is lost is said, never called clean.
TEST(TapeDamage, DropoutsAndPausesAnywhere)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap", "rl-bin.tap"});
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        const wave_tape clean = make_tape(files, format);
        std::mt19937_64 rng(format == tape_format::fast ? 11 : 12);
        // Both ends of this range can be drawn, hence the size less 1: place is used as a wave
        // index.
        std::uniform_int_distribution<std::size_t> place(0, clean.waves.size() - 1);
        std::size_t right = 0, total = 0, far = 0;
        // Slow tapes are several times longer to decode, so fewer of them are tried.
        for (int n = 0; n < (format == tape_format::fast ? 150 : 40); ++n) {
            wave_tape t = clean;
            // Loses 1 to 60 waves, in fast format up to more than four frames. The length is drawn
            // even when the try becomes a pause, so the random sequence doesn't depend on which
            // kind of damage was chosen.
            const std::size_t at = place(rng), lost = 1 + rng() % 60;
            // Every third try is a pause: n = 2, 5, 8 and so on, 50 of the 150 fast ones.
            const bool pause = n % 3 == 2;
            if (pause)
                pause_before(t, at);
            else
                drop_waves(t, at, lost);
            const tape_report report = decode_tape(pulse_image(t.waves));
            const verdict v = judge(files, report);
            // Frames misread after a lost or extra wave can pass for a while (repeated
            // data frames alike at any alignment), so the spot may be some bytes after
            // where the damage began: those are counted, and the status must say so.
            if (!v.all_right) {
                EXPECT_FALSE(v.clean) << (pause ? "a pause before wave " : std::to_string(lost) + " waves lost at ")
                                      << at << "\n" << report_text(report);
            }
            right += v.right;
            total += v.data_bytes;
            far += v.unreported;
        }
        // These figures are printed for comparison and have no floor. The one thing this test
        // demands is that a wrong result isn't called clean.
        std::printf("dropouts and pauses, %s: %.2f%% of the data right; %zu wrong bytes more than a byte from a spot\n",
                    format == tape_format::fast ? "fast" : "slow",
                    100.0 * static_cast<double>(right) / static_cast<double>(total), far);
    }
}

// Damage at chosen places, captures that begin too late, and signals with their polarity turned
// round. Unlike the random tests, each row says whether the result must be whole, and a row that
// isn't whole must also be reported as damaged.
TEST(TapeDamage, DropoutsStartsAndMixedTapes)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap", "rl-bin.tap"});
    const std::size_t m = 1;
    struct tape_case {
        // More than a label: rows whose text contains "started" skip the check at the end on the
        // number of files and the last file. Rewording a row can change what is tested.
        std::string what;
        tape_format format;
        std::function<void(wave_tape&)> apply;
        bool whole; // every byte right
    };
    // The fast offsets count frames of 13 waves: data + 13 * 500 + 5 is five waves into byte 500,
    // and 13 * 40 + 7 starts the capture in the middle of byte 40. The slow offsets are plain wave
    // counts, as slow frames differ in length with their bits.
    const tape_case cases[] = {
        {"a dropout of 50 waves in a header", tape_format::fast,
         [&](wave_tape& t) { drop_waves(t, t.marks[m].header + 20, 50); }, false},
        {"a dropout of 50 waves in a name", tape_format::fast,
         [&](wave_tape& t) { drop_waves(t, t.marks[m].name + 2, 50); }, false},
        {"a dropout of 50 waves in the data", tape_format::fast,
         [&](wave_tape& t) { drop_waves(t, t.marks[m].data + 13 * 500 + 5, 50); }, false},
        {"a dropout of 50 waves in slow data", tape_format::slow,
         [&](wave_tape& t) { drop_waves(t, t.marks[m].data + 6000, 50); }, false},
        {"a capture started in the data", tape_format::fast,
         [&](wave_tape& t) { start_late(t, t.marks[0].data + 13 * 40 + 7); }, false},
        {"a capture started in a slow header", tape_format::slow,
         [&](wave_tape& t) { start_late(t, t.marks[0].header + 30); }, false},
        {"an inverted slow signal", tape_format::slow, [&](wave_tape& t) { invert_signal(t); }, true},
        {"an inverted fast signal", tape_format::fast, [&](wave_tape& t) { invert_signal(t); }, true},
    };
    for (const tape_case& c : cases) {
        wave_tape t = make_tape(files, c.format);
        c.apply(t);
        const tape_report report = decode_tape(pulse_image(t.waves));
        const verdict v = judge(files, report);
        expect_sound(v, c.what, report);
        if (c.whole) {
            EXPECT_TRUE(v.all_right && v.clean) << c.what;
            // Turning the signal round is not damage, so the right bytes aren't enough: nothing
            // may have needed correcting either.
            for (const found_file& f : report.files)
                EXPECT_EQ(f.spots_in_doubt + f.spots_corrected, 0u) << c.what << ": a clean signal, inverted";
        } else {
            EXPECT_FALSE(v.clean) << c.what;
        }
        // Whatever was lost, the files after it come back whole.
        if (c.what.find("started") == std::string::npos) {
            // At least three, not exactly three, since a dropout may leave an extra piece that is
            // reported as a file. The last one is compared because it lies well after the damage.
            // Being fatal, this check also protects the back() below it.
            ASSERT_GE(report.files.size(), 3u) << c.what;
            EXPECT_EQ(report.files.back().file.data, files.back().data) << c.what;
        }
    }
}

// Some encoders write a fourth stop bit: any number of 1s between bytes is no damage.
TEST(TapeDamage, FourStopBitsAreClean)
{
    const std::vector<tap_file> files = collection({"orickong-en.tap"});
    std::vector<std::uint8_t> bits(200, 1);
    for (const tap_file& f : files) {
        std::vector<std::uint8_t> b;
        lay_out_file(f, tape_layout{}, b);
        // Between frames the tape holds only 1s, so a 0 met here must be a start bit. That stays
        // true only because the loop jumps over each frame whole; stepping bit by bit would take a
        // 0 among the data for a new start. Frames grow from 13 bits to 14, and the 1s of the gaps
        // are copied as they are.
        for (std::size_t i = 0; i < b.size();) {
            if (b[i] == 0) { // a framed byte: its 13 bits and one more 1
                bits.insert(bits.end(), b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + 13));
                bits.push_back(1);
                i += 13;
            } else {
                bits.push_back(b[i++]);
            }
        }
    }
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        std::vector<std::uint8_t> waves;
        tape_to_waves(bits, format, waves);
        const tape_report report = decode_tape(pulse_image(waves));
        const verdict v = judge(files, report);
        // The status alone would also allow corrected spots, so the loop below asks for none: the
        // extra stop bit must be accepted, not repaired.
        EXPECT_TRUE(v.all_right && v.clean) << report_text(report);
        for (const found_file& f : report.files)
            EXPECT_EQ(f.spots_in_doubt + f.spots_corrected, 0u) << report_text(report);
    }
}

// A leader whose header was lost is reported where it is.
TEST(TapeDamage, ALeaderWithoutItsHeader)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "rl-bin.tap"});
    wave_tape t = make_tape(files, tape_format::fast);
    // The second file from its 0x24 to the end of its data: lost.
    t.waves.erase(t.waves.begin() + static_cast<long>(t.marks[1].dollar),
                  t.waves.begin() + static_cast<long>(t.marks[1].data_end));
    const tape_report report = decode_tape(pulse_image(t.waves));
    ASSERT_EQ(report.files.size(), 1u) << report_text(report);
    ASSERT_EQ(report.strays.size(), 1u) << report_text(report);
    EXPECT_EQ(report.strays[0].kind, stray::leader);
    const std::uint64_t at = [&] {
        std::uint64_t bit = 0;
        for (std::size_t i = 0; i < t.marks[1].leader; ++i)
            bit += pulse_length(t.waves[i]);
        return bit;
    }();
    EXPECT_EQ(report.strays[0].image_bit, at);
    EXPECT_FALSE(tape_clean(report));
    EXPECT_NE(report_text(report).find("Leader without a header, fast format, image bit " + std::to_string(at)),
              std::string::npos)
        << report_text(report);
}

// A dropout inside the data: the bytes after it keep their addresses.
TEST(TapeDamage, BytesAfterADropoutKeepTheirPlace)
{
    const std::vector<tap_file> files = collection({"ludo-titl.tap"});
    wave_tape t = make_tape(files, tape_format::fast);
    // The loss begins in data bit 3 of byte 1000 and ends 54 waves after that byte's start. At 13
    // waves a frame that is inside byte 1004, so bytes 1000 to 1004 are touched.
    drop_waves(t, t.marks[0].data + 13 * 1000 + 4, 50);
    const tape_report report = decode_tape(pulse_image(t.waves));
    ASSERT_EQ(report.files.size(), 1u);
    const std::vector<std::uint8_t>& got = report.files[0].file.data;
    const std::vector<std::uint8_t>& want = files[0].data;
    // Fatal, because the ranges compared next assume equal lengths. It is also part of the claim:
    // the lost bytes must be filled in, not closed up.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, want.begin()));
    // Comparison starts again at 1006, one byte after the first untouched frame, which leaves the
    // decoder that one byte to find the framing again.
    EXPECT_TRUE(std::equal(got.begin() + 1006, got.end(), want.begin() + 1006)) << "the bytes after keep their addresses";
    bool named = false;
    // Spots give positions in the .TAP, not in the data, so the offset of the first data byte is
    // added before comparing.
    const long data_at = tap_data_offset(files[0]);
    // Looks for a spot of missing bytes that starts somewhere from byte 999 to 1004. The one byte
    // of slack in front allows for a loss noted at the last byte that was read.
    for (const damage& d : report.files[0].damages)
        named |= d.kind == damage_kind::bytes_missing && d.file_byte >= data_at + 1000 - 1 && d.file_byte <= data_at + 1004;
    EXPECT_TRUE(named) << "the report names the range\n" << report_text(report);
    EXPECT_FALSE(tape_clean(report));
}

// Fast and slow files on one tape, one of them inverted, through the command.
TEST(TapeDamage, FastAndSlowOnOneTapeThroughTheCommand)
{
    const std::vector<tap_file> a = collection({"rl-bas.tap", "ludo-titl.tap"});
    const std::vector<tap_file> b = collection({"rl-bin.tap", "orickong-en.tap"});
    wave_tape slow = make_tape(a, tape_format::slow);
    // Only the slow half is turned round, so the polarity changes in the middle of the image along
    // with the format. The decoder can't settle either of them once for the whole tape.
    invert_signal(slow);
    const wave_tape fast = make_tape(b, tape_format::fast);
    std::vector<std::uint8_t> waves = slow.waves;
    waves.insert(waves.end(), fast.waves.begin(), fast.waves.end());
    const std::string image = scratch("mixed"), out = scratch("mixed.tap");
    write_capture_image(waves, image);
    const tool_result r = morvane_image("tap " + image + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    // The four fixtures hold six files, two on the slow tape and four on the fast one.
    EXPECT_EQ(count_of(r.out, "no damage"), 6u) << r.out;
    EXPECT_EQ(count_of(r.out, "slow format"), 2u) << r.out;
    std::vector<tap_file> all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(read_file(out), tap_bytes(all));
    // Tape time: a slow 0 lasts four long waves of 1/1200 s, not what the image gives them.
    double seconds = 200 * 2.0 / 4800; // the fast tape's lead-in
    // Adds up the slow tape's true length: 2/4800 s for a short wave and 4/4800 s for a long one.
    // The image stores a long wave as 3 bits, so a time worked out from image bits alone would
    // place the fast files too early.
    for (const std::uint8_t w : slow.waves)
        seconds += w ? 2.0 / 4800 : 4.0 / 4800;
    char second_fast[64];
    std::snprintf(second_fast, sizeof second_fast, "at %.1f", seconds);
    EXPECT_NE(r.out.find(second_fast), std::string::npos) << "the first fast file starts at " << seconds << " s\n" << r.out;
    std::remove(image.c_str());
    std::remove(out.c_str());
}

// Damage reports stay small whatever the input: a run is one spot with a count.
TEST(TapeDamage, ReportsStayBounded)
{
    const std::vector<tap_file> files = collection({"rl-bin.tap"});
    wave_tape t = make_tape(files, tape_format::fast);
    t.waves.resize(t.marks[0].data); // a header, then nothing but 1s with no 0
    std::vector<std::uint8_t> image = pulse_image(t.waves);
    // Adds a megabyte of 1s, over eight million image bits. With no 0 among them no pulse is ever
    // finished, so they count as malformed one by one, which is what the outside count below
    // measures.
    image.resize(image.size() + (1u << 20), 0xFF);
    const tape_report report = decode_tape(image);
    ASSERT_EQ(report.files.size(), 1u);
    // The list has a fixed cap, so a long run of damage can't make the report grow with the input.
    EXPECT_LE(report.files[0].damages.size(), damage_list_cap);
    EXPECT_FALSE(tape_clean(report));
    // The file ends with its name, however long the silence after it outlasts what the
    // decoder keeps: the 1s with no 0 are malformed pulses outside it.
    EXPECT_EQ(report.files[0].malformed_pulses, 0u);
    EXPECT_GT(report.damage_outside_files, 8u * (1u << 20) - 16); // all but the completion of the last byte
    EXPECT_LE(report.damage_outside_files, 8u * (1u << 20));
    // A slow image cut anywhere: no spot past its end.
    const std::vector<std::uint8_t> slow = pulse_image(make_tape(collection({"rl-bas.tap"}), tape_format::slow).waves);
    // Cuts of 3006 and 2000 bytes and one a single byte short of the end. Decoding stops in the
    // middle of things at each, which is where a spot could be given a position beyond the last
    // bit.
    for (const std::size_t cut : {std::size_t{3006}, std::size_t{2000}, slow.size() - 1}) {
        const tape_report r = decode_tape(std::vector<std::uint8_t>(slow.begin(), slow.begin() + static_cast<long>(cut)));
        for (const found_file& f : r.files)
            for (const damage& d : f.damages)
                EXPECT_LE(d.image_bit, r.image_bits) << "cut at " << cut << ": " << damage_name(d.kind);
    }
    // Noise: many strays, all in the report, and the text lists them up to its cap.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> noise(1u << 20);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(rng());
    const tape_report n = decode_tape(noise);
    // Makes sure the noise really gives more strays than the text will list; without that, the
    // line limit below would prove little.
    EXPECT_GT(n.strays.size(), stray_list_cap);
    const std::string text = report_text(n);
    // The most lines the text may have: the capped strays, for each file its capped spots and 6
    // more lines, and 4 for the rest. Adding a line to the report may mean raising these numbers.
    EXPECT_LE(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              stray_list_cap + n.files.size() * (damage_list_cap + 6) + 4);
    EXPECT_NE(text.find("(--json lists them all)"), std::string::npos);
    EXPECT_FALSE(tape_clean(n));
}

} // namespace

namespace {

// Files laid out tight: no gap after the name, no trailer (the next leader right after
// the data), both. No file vanishes, every byte is right and the status is 0.
TEST(TapeLayout, TightLayoutsKeepEveryFile)
{
    const std::vector<tap_file> files = collection({"orickong-en.tap", "rl-bas.tap"});
    struct layout_case {
        int gap, trailer;
    };
    for (const layout_case c :
         {layout_case{0, 0}, layout_case{100, 0}, layout_case{0, 50}, layout_case{3, 1}, layout_case{100, 50}})
        for (const tape_format format : {tape_format::fast, tape_format::slow}) {
            const std::string what = "gap " + std::to_string(c.gap) + ", trailer " + std::to_string(c.trailer) +
                                     (format == tape_format::fast ? ", fast" : ", slow");
            tape_layout layout;
            layout.gap_bits = c.gap;
            layout.trailer_bits = c.trailer;
            // The capture runs on a moment after the tape's end, as when a key stops it: a
            // last byte that ends the capture itself would be in doubt (the capture's own
            // 1s may have completed it).
            std::vector<std::uint8_t> waves = make_tape(files, format, layout).waves;
            waves.insert(waves.end(), 100, 1);
            const tape_report report = decode_tape(pulse_image(waves));
            const verdict v = judge(files, report, {}, true);
            EXPECT_EQ(report.files.size(), files.size()) << what << "\n" << report_text(report);
            EXPECT_TRUE(v.all_right && v.clean) << what << "\n" << report_text(report);
            EXPECT_TRUE(report.strays.empty()) << what << ": a clean tape, read in the other format too\n"
                                               << report_text(report);
        }
}

} // namespace

namespace {

// A dropout of 50 waves, timed as one long wave or filled with hiss, at every place of
// two frames in a header, a name and the data: the bytes it took are missing where it
// was, no wrong byte lacks a spot at it, and the status is never 0 with a wrong byte.
TEST(TapeDamage, DropoutsAtEveryPlaceOfAFrame)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap", "rl-bin.tap"});
    const std::size_t m = 1;
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        const wave_tape clean = make_tape(files, format);
        const std::size_t unit = format == tape_format::fast ? 1 : 6; // waves a tape bit, about
        // Damage begins at the third header byte, the second character of the name and data byte
        // 700. Exact for fast format; for slow, six waves a bit is an average, so the start may
        // fall somewhere near those bytes.
        const std::pair<const char*, std::size_t> places[] = {{"header", clean.marks[m].header + 2 * 13 * unit},
                                                              {"name", clean.marks[m].name + 13 * unit},
                                                              {"data", clean.marks[m].data + 13 * unit * 700}};
        // The shift takes 13 steps of two bits over two frames. In fast format that gives bits 0,
        // 2, 4 to 12 of the first frame and 1, 3, 5 to 11 of the second, so each place in a frame
        // is tried once.
        for (const auto& [part, first] : places)
            for (const bool hiss : {false, true})
                for (std::size_t shift = 0; shift < 26 * unit; shift += 2 * unit) {
                    const std::string what = std::string(hiss ? "hiss" : "one long wave") + " in the " + part +
                                             ", wave " + std::to_string(shift) +
                                             (format == tape_format::fast ? ", fast" : ", slow");
                    wave_tape t = clean;
                    // Seeded with the shift, so the hiss differs from place to place but is the
                    // same on each run.
                    std::mt19937_64 rng(shift);
                    if (hiss)
                        noise_waves(t, first + shift, 50, rng);
                    else
                        drop_waves(t, first + shift, 50);
                    const tape_report report = decode_tape(pulse_image(t.waves));
                    const verdict v = judge(files, report, {}, true);
                    EXPECT_EQ(v.unreported, 0u) << what << ": first at " << v.first_unreported << "\n"
                                                << report_text(report);
                    EXPECT_FALSE(v.clean) << what << "\n" << report_text(report);
                    EXPECT_EQ(v.lost_files, 0u) << what << "\n" << report_text(report);
                    // A damaged header still opens its file, with the data that came, and
                    // the .TAP holds every file (its header's length rebuilt when in doubt).
                    std::vector<tap_file> found, back;
                    // The files are written out as a .TAP and parsed again. The parser finds where
                    // one file ends from the length in its header, so a header that disagrees with
                    // its data would throw off the files after it and the counts would differ.
                    for (const found_file& f : report.files)
                        found.push_back(f.file);
                    std::string why;
                    EXPECT_TRUE(parse_tap(tap_bytes(found), back, why)) << what << ": " << why;
                    EXPECT_EQ(back.size(), found.size()) << what;
                    // Only with the right number of files is it certain that index m means the
                    // same file in both lists.
                    if (report.files.size() == files.size()) {
                        // The file may come back at most four bytes short. The 4 is added on the
                        // left so that nothing is subtracted from an unsigned size.
                        EXPECT_GE(report.files[m].file.data.size() + 4, files[m].data.size()) << what;
                    }
                }
    }
}

} // namespace

namespace {

// Hiss before the first leader (the motor starting) frames a few bytes by chance: they
// are listed, but an exact tape still exits 0. Bytes that look like data do count.
TEST(TapeDamage, HissBeforeTheTapeIsNoDamage)
{
    const std::vector<tap_file> files = collection({"rl-bas.tap", "ludo-titl.tap"});
    std::size_t listed = 0;
    for (const tape_format format : {tape_format::fast, tape_format::slow})
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            wave_tape t = make_tape(files, format);
            std::mt19937_64 rng(seed);
            noise_before(t, format == tape_format::fast ? 4000 : 9600, rng); // about 2 s
            const tape_report report = decode_tape(pulse_image(t.waves));
            const verdict v = judge(files, report, {}, true);
            EXPECT_TRUE(v.all_right && v.clean) << "seed " << seed << "\n" << report_text(report);
            // Counts only loose bytes, over all twelve tapes. One tape may well have none.
            for (const stray& s : report.strays)
                listed += s.kind == stray::bytes;
        }
    // Guards the test itself: if hiss never framed a byte, the clean results above would say
    // nothing about how loose bytes are treated.
    EXPECT_GT(listed, 0u) << "hiss frames a few bytes now and then, and they are listed";
    // A few sync bytes and data after them, alone before the tape: a fragment, which counts.
    wave_tape t = make_tape(files, tape_format::fast);
    // In fast format a bit is one wave, so these bits can be put in front of the tape as waves
    // without conversion. The 50 1s give the decoder a quiet run before the first start bit.
    std::vector<std::uint8_t> bits(50, 1);
    for (const std::uint8_t b : {0x16, 0x16, 0x41, 0x42, 0x43})
        frame_byte(b, bits);
    t.waves.insert(t.waves.begin(), bits.begin(), bits.end());
    const tape_report report = decode_tape(pulse_image(t.waves));
    // The same kind of stray as far as place goes, but sync bytes followed by data mean part of a
    // file was lost, so the tape may not be called clean.
    EXPECT_FALSE(tape_clean(report)) << report_text(report);
    EXPECT_NE(report_text(report).find("Fragment of a file whose header was never seen: 5 bytes"), std::string::npos)
        << report_text(report);
}

} // namespace

namespace {

// Missed edges (two waves timed as one long wave) at random over a long tape: at least
// 98% of the data comes back, and no wrong byte lacks a spot at it.
TEST(TapeDamage, MissedEdgesAtRandom)
{
    const std::vector<tap_file> files = collection({"orickong-en.tap", "ludo-titl.tap", "rl-bin.tap"});
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        const wave_tape clean = make_tape(files, format);
        // The two rates are ten times apart but share one floor, so the higher one is the real
        // test.
        for (const double rate : {1e-4, 1e-3}) {
            std::size_t right = 0, total = 0;
            for (std::uint64_t seed = 1; seed <= 3; ++seed) {
                wave_tape t = clean;
                std::mt19937_64 rng(seed);
                miss_edges_at_random(t, rate, rng);
                const tape_report report = decode_tape(pulse_image(t.waves));
                const verdict v = judge(files, report, {}, true);
                const std::string what = "rate " + std::to_string(rate) + ", seed " + std::to_string(seed) +
                                         (format == tape_format::fast ? ", fast" : ", slow");
                EXPECT_EQ(v.unreported, 0u) << what << ": first at " << v.first_unreported;
                EXPECT_FALSE(v.clean && !v.all_right) << what;
                // A missed edge may cost bytes but never a file, even when it falls in a header or
                // a leader.
                EXPECT_EQ(v.lost_files, 0u) << what;
                right += v.right;
                total += v.data_bytes;
            }
            const double percent = 100.0 * static_cast<double>(right) / static_cast<double>(total);
            std::printf("missed edges at %g, %s: %.3f%% of %zu data bytes right\n", rate,
                        format == tape_format::fast ? "fast" : "slow", percent, total);
            // Checked on the three tapes of a rate together, so one with several misses in bad
            // places can be balanced by the others. The rules on reporting above hold for each
            // tape by itself.
            EXPECT_GE(percent, 98.0);
        }
    }
}

} // namespace
