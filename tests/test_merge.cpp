// Several passes of one tape, damaged each in its own places, merged back.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "scratch_dir.h"
#include "tape/merge/merge.h"
#include "tape/report/merge_report.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

// Damage done to one pass of a tape.
using damage_fn = std::function<void(wave_tape&)>;

// Flips data bits of data bytes of a file: one bit flipped fails the byte's parity, two
// pass it with a wrong value.
damage_fn flip_bits(std::size_t file, std::vector<std::size_t> bytes, std::vector<int> bits = {1})
{
    // The lambda captures by value because it runs later, in passes_of, when the arguments of
    // flip_bits are gone. Every listed bit is flipped in every listed byte, so {700} with {1, 2}
    // changes two waves of one byte.
    return [=](wave_tape& t) {
        for (const std::size_t b : bytes)
            for (const int bit : bits)
                flip_wave(t, t.wave_of(t.marks[file].data, b, bit));
    };
}

damage_fn random_flips(double rate, unsigned seed)
{
    return [=](wave_tape& t) {
        // The generator is made anew at each call, so one damage gives the same flips on every
        // run. Passes get independent damage only through different seeds.
        std::mt19937_64 rng(seed);
        flip_at_random(t, rate, rng);
    };
}

// The capture began in the middle of a file's data.
damage_fn start_in_data(std::size_t file)
{
    // The cut falls 40 past the mark where the file's data begins, so the file's own header and
    // all the files before it are lost to this pass.
    return [=](wave_tape& t) { start_late(t, t.marks[file].data + 40); };
}

// Each damage gets a freshly made tape, so none carries over to the next pass. Reports keep the
// order of the damages: pass k in the merge is damages[k], counted from 0.
std::vector<tape_report> passes_of(const std::vector<tap_file>& files, tape_format format,
                                   const std::vector<damage_fn>& damages)
{
    std::vector<tape_report> passes;
    for (const damage_fn& damage : damages) {
        wave_tape t = make_tape(files, format);
        damage(t);
        passes.push_back(decode_tape(pulse_image(t.waves)));
    }
    return passes;
}

// Strips the merge's own records from each file, leaving plain tap files that tap_bytes can turn
// into bytes to compare with the originals.
std::vector<tap_file> merged_files(const merged_tape& m)
{
    std::vector<tap_file> out;
    for (const merged_file& f : m.files)
        out.push_back(f.file.file);
    return out;
}

// Five files: orickong-en.tap holds three, one with an empty name.
std::vector<tap_file> three_files() { return collection({"ludo-titl.tap", "rl-bin.tap", "orickong-en.tap"}); }

const damage_fn untouched = [](wave_tape&) {};

TEST(Merge, IndependentDamageComesBackExact)
{
    const std::vector<tap_file> files = three_files();
    const std::size_t big = files.size() - 1;
    struct case_t {
        const char* what;
        tape_format format;
        std::vector<damage_fn> passes;
    } cases[] = {
        {"parity failures in different bytes of two passes", tape_format::fast,
         {flip_bits(0, {10, 200, 201}), flip_bits(0, {11, 300}), untouched}},
        {"a pair, damage in every file, none in the same byte", tape_format::fast,
         {flip_bits(big, {5, 500, 1500}), flip_bits(big, {6, 501, 4000})}},
        {"the same byte damaged in two of three", tape_format::fast,
         {flip_bits(1, {20}), flip_bits(1, {20}), flip_bits(1, {21})}},
        {"random damage, slow", tape_format::slow, {random_flips(3e-4, 1), random_flips(3e-4, 2), random_flips(3e-4, 3)}},
        {"random damage, fast", tape_format::fast, {random_flips(2e-4, 4), random_flips(2e-4, 5), random_flips(2e-4, 6)}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<tape_report> passes = passes_of(files, c.format, c.passes);
        const merged_tape m = merge_passes(passes);
        EXPECT_EQ(tap_bytes(merged_files(m)), tap_bytes(files));
        EXPECT_TRUE(merged_clean(m));
        for (const merged_file& f : m.files) {
            EXPECT_EQ(f.passes.size(), c.passes.size());
            EXPECT_EQ(f.bytes_in_doubt, 0u);
        }
    }
}

TEST(Merge, MendsSayWhichPassGaveThem)
{
    const std::vector<tap_file> files = three_files();
    const std::size_t big = files.size() - 1;
    const merged_tape m = merge_passes(passes_of(files, tape_format::fast, {flip_bits(big, {100, 101, 102}), untouched}));
    // Fatal if it fails, since the checks below index the files by big.
    ASSERT_EQ(m.files.size(), files.size());
    // Laid out from the clean pass: nothing to mend.
    EXPECT_EQ(m.files[big].base, 1u);
    EXPECT_TRUE(m.files[big].mends.empty());

    // The clean pass damaged elsewhere, so that the first is laid out from.
    const merged_tape n = merge_passes(
        passes_of(files, tape_format::fast, {flip_bits(big, {100, 101, 102}), flip_bits(big, {10, 20, 30, 40})}));
    ASSERT_EQ(n.files.size(), files.size());
    const merged_file& f = n.files[big];
    // Three damaged bytes in pass 0 against four in pass 1 make pass 0 the base.
    EXPECT_EQ(f.base, 0u);
    // Bytes 100 to 102 are adjacent and come from the same pass, so they make one mend with a
    // count, not three. Bytes 10 to 40 are bad only in pass 1 and need no mend, as the base reads
    // them right.
    ASSERT_EQ(f.mends.size(), 1u);
    // Positions count from the start of the file's .TAP bytes, header included, hence the data
    // offset added to data byte 100.
    EXPECT_EQ(f.mends[0].file_byte, tap_data_offset(files[big]) + 100);
    EXPECT_GE(f.mends[0].count, 3u); // and as many after them as the decoder doubts
    EXPECT_EQ(f.mends[0].pass, 1u);
    EXPECT_EQ(f.file.file.data, files[big].data);
}

TEST(Merge, WhatNoPassSettlesStaysInDoubt)
{
    const std::vector<tap_file> files = three_files();
    const long data = tap_data_offset(files[1]);
    struct case_t {
        const char* what;
        std::vector<damage_fn> passes;
        merge_doubt::reason_t reason;
    } cases[] = {
        {"the same byte fails its parity in both passes", {flip_bits(1, {50}), flip_bits(1, {50})}, merge_doubt::unsound},
        {"two sound readings that disagree", {flip_bits(1, {50}, {1, 2}), untouched}, merge_doubt::tie},
        // The majority is likelier, not sure: a byte wrong with its parity right, two against one.
        {"a sound reading outvoted", {flip_bits(1, {50}, {1, 2}), untouched, untouched}, merge_doubt::outvoted},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const merged_tape m = merge_passes(passes_of(files, tape_format::fast, c.passes));
        ASSERT_EQ(m.files.size(), files.size());
        ASSERT_EQ(m.files[1].doubts.size(), 1u);
        EXPECT_EQ(m.files[1].doubts[0].reason, c.reason);
        EXPECT_EQ(m.files[1].doubts[0].file_byte, data + 50);
        EXPECT_EQ(m.files[1].bytes_in_doubt, 1u);
        EXPECT_FALSE(merged_clean(m));
        if (c.reason == merge_doubt::outvoted) {
            EXPECT_EQ(m.files[1].doubts[0].majority, 2u);
            EXPECT_EQ(m.files[1].doubts[0].minority, 1u);
            EXPECT_EQ(tap_bytes(merged_files(m)), tap_bytes(files)) << "the majority's value kept";
        }
        for (std::size_t k = 0; k < files.size(); ++k)
            EXPECT_EQ(m.files[k].bytes_in_doubt, k == 1 ? 1u : 0u);
    }
}

TEST(Merge, AFileInOnePassOnlyIsKept)
{
    const std::vector<tap_file> files = three_files();
    // The second pass began inside the second file: of the first two it has only a
    // fragment, but the first pass has them both.
    const std::vector<tape_report> passes = passes_of(files, tape_format::fast, {untouched, start_in_data(1)});
    // Checks the premise before merging: the fragment of the second file does not count as a file,
    // so the late pass reports three of the five.
    ASSERT_EQ(passes[1].files.size(), files.size() - 2);
    const merged_tape m = merge_passes(passes);
    EXPECT_EQ(tap_bytes(merged_files(m)), tap_bytes(files));
    ASSERT_EQ(m.files.size(), files.size());
    EXPECT_EQ(m.files[0].passes, std::vector<std::size_t>{0});
    EXPECT_EQ(m.files[1].passes, std::vector<std::size_t>{0});
    EXPECT_EQ(m.files[2].passes, (std::vector<std::size_t>{0, 1}));
    // The late pass's fragment is accounted for by the whole copy in pass 0, so it leaves nothing
    // unexplained.
    EXPECT_EQ(m.unexplained, 0u);
    EXPECT_TRUE(merged_clean(m));

    // Alone, the late pass has lost a file, and says so.
    const merged_tape late = merge_passes({passes[1]});
    EXPECT_GT(late.unexplained, 0u);
    EXPECT_FALSE(merged_clean(late));
}

// Passes that must not pass for one tape, or for two files: a file read in fast format
// in one pass and in slow format in the other is one file; passes of two different
// tapes have no file in common, and say so.
TEST(Merge, PassesThatCannotFoolIt)
{
    const std::vector<tap_file> one = collection({"ludo-titl.tap", "rl-bin.tap"});
    const std::vector<tap_file> other = collection({"ch376-cd.tap", "edge.tap"});
    const tape_report fast = decode_tape(pulse_image(make_tape(one, tape_format::fast).waves));
    const tape_report slow = decode_tape(pulse_image(make_tape(one, tape_format::slow).waves));
    const tape_report elsewhere = decode_tape(pulse_image(make_tape(other, tape_format::fast).waves));

    const merged_tape both_formats = merge_passes({fast, slow});
    ASSERT_EQ(both_formats.files.size(), one.size());
    for (const merged_file& f : both_formats.files)
        EXPECT_EQ(f.passes, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(both_formats.no_file_in_common);
    EXPECT_TRUE(merged_clean(both_formats));

    const merged_tape two_tapes = merge_passes({fast, elsewhere});
    EXPECT_TRUE(two_tapes.no_file_in_common);
    EXPECT_FALSE(merged_clean(two_tapes));
    std::string text(1 << 16, '\0');
    std::FILE* out = fmemopen(text.data(), text.size(), "w");
    ASSERT_NE(out, nullptr);
    print_merged_report(two_tapes, {fast, elsewhere}, {"a.tap", "b.tap"}, out);
    std::fclose(out);
    EXPECT_NE(text.find("No file in common: are these passes of one tape?"), std::string::npos) << text;
}

// The passes as morvane writes them, through the command.
TEST(Merge, TheCommandMergesCaptures)
{
    const std::vector<tap_file> files = three_files();
    const std::size_t big = files.size() - 1;
    const scratch_dir scratch;
    const std::string& dir = scratch.path;
    const damage_fn late_and_worn = [&](wave_tape& t) {
        flip_bits(big, {2000, 3000})(t);
        start_in_data(1)(t);
    };
    const std::vector<damage_fn> damages = {flip_bits(big, {100, 101}), flip_bits(big, {2000}), late_and_worn};
    std::string passes;
    for (std::size_t p = 0; p < damages.size(); ++p) {
        wave_tape t = make_tape(files, tape_format::fast);
        damages[p](t);
        const std::string path = dir + "/pass" + std::to_string(p + 1) + ".tap";
        write_capture_image(t.waves, path);
        passes += " " + path;
    }
    const std::string out = dir + "/out.tap";

    const tool_result tap = morvane_image("tap" + passes + " " + out);
    EXPECT_EQ(tap.status, 0) << tap.out;
    EXPECT_EQ(read_file(out), tap_bytes(files));
    EXPECT_NE(tap.out.find("found in passes 1, 2; laid out from pass 1"), std::string::npos) << tap.out;
    EXPECT_NE(tap.out.find("file byte " + std::to_string(tap_data_offset(files[big]) + 2000) + " mended from pass 1"),
              std::string::npos)
        << tap.out;

    const tool_result info = morvane_image("info --json" + passes, false);
    EXPECT_EQ(info.status, 0);
    const nlohmann::json doc = nlohmann::json::parse(info.out);
    EXPECT_EQ(doc["passes"].size(), 3u);
    EXPECT_EQ(doc["files"].size(), files.size());
    EXPECT_EQ(doc["files"][0]["passes"], nlohmann::json::parse("[1, 2]"));
    EXPECT_EQ(doc["status"], 0);

    // A pass given twice, by its name or as a copy, is one pass: it cannot outvote a third.
    const std::string pass1 = dir + "/pass1.tap", copy = dir + "/copy.tap";
    const std::vector<std::uint8_t> bytes = read_file(pass1);
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const tool_result twice = morvane_image("info " + pass1 + " " + pass1 + " " + copy);
    EXPECT_NE(twice.out.find(pass1 + " is the same capture as " + pass1 + ": one pass, counted once"), std::string::npos)
        << twice.out;
    EXPECT_NE(twice.out.find(copy + " is the same capture as " + pass1 + ": one pass, counted once"), std::string::npos)
        << twice.out;
    EXPECT_EQ(twice.out.find("Pass 2"), std::string::npos) << "one pass, reported as one: " << twice.out;
    EXPECT_EQ(twice.status, 1);

    // Two passes that both fail on one byte: the merge says so, and its status.
    wave_tape worse = make_tape(files, tape_format::fast);
    flip_bits(big, {100, 101, 5000})(worse);
    write_capture_image(worse.waves, dir + "/pass4.tap");
    const tool_result two = morvane_image("info " + pass1 + " " + dir + "/pass4.tap");
    EXPECT_EQ(two.status, 1);
    const std::string doubt = "file bytes " + std::to_string(tap_data_offset(files[big]) + 100) + " to ";
    ASSERT_NE(two.out.find(doubt), std::string::npos) << two.out;
    EXPECT_NE(two.out.find(" in doubt: no pass read it sound", two.out.find(doubt)), std::string::npos) << two.out;

    // A .TAP among the passes: refused, nothing written.
    const std::vector<std::uint8_t> before = read_file(out);
    const tool_result mixed = morvane_image("tap" + passes + " " + out + " " + dir + "/new.tap");
    EXPECT_EQ(mixed.status, 2) << mixed.out;
    EXPECT_EQ(read_file(out), before);
    EXPECT_NE(access((dir + "/new.tap").c_str(), F_OK), 0);
}

} // namespace
