// morvane-image info --json: the whole report as one document, read back by a JSON
// parser and held against the tapes that were laid out and the decoder's own report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "tape/report/report.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

using json = nlohmann::json;

std::string scratch(const std::string& name)
{
    return "/tmp/morvane-json-test-" + std::to_string(getpid()) + "-" + name;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// info --json on this image: its document, and the status.
json info_json(const std::vector<std::uint8_t>& image, int& status)
{
    const std::string path = scratch("image");
    write_bytes(path, image);
    const tool_result r = morvane_image("info --json " + path, false);
    std::remove(path.c_str());
    status = r.status;
    return json::parse(r.out, nullptr, false);
}

std::string hex_of(const std::uint8_t* p, std::size_t n)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", p[i]);
        out += two;
    }
    return out;
}

// Every file of a clean tape, field by field, fast and slow.
TEST(ImageJson, EveryFieldOfACleanTape)
{
    std::vector<tap_file> files = fixture("orickong-en.tap"); // three files, one with an empty name
    for (const tap_file& f : fixture("rl-bas.tap"))
        files.push_back(f);
    files[2].name = "K\xE9ng"; // a byte no text encoding agrees on
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        SCOPED_TRACE(format == tape_format::fast ? "fast" : "slow");
        const wave_tape t = make_tape(files, format);
        int status = -1;
        const json doc = info_json(pulse_image(t.waves), status);
        ASSERT_TRUE(doc.is_object()) << "not one JSON document";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(doc["status"], 0);
        ASSERT_EQ(doc["files"].size(), files.size());
        for (std::size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(k);
            const json& f = doc["files"][k];
            const tap_file& want = files[k];
            EXPECT_EQ(f["name_hex"], hex_of(reinterpret_cast<const std::uint8_t*>(want.name.data()), want.name.size()));
            EXPECT_EQ(f["header_hex"], hex_of(want.header, 9));
            EXPECT_EQ(f["format"], format == tape_format::fast ? "fast" : "slow");
            EXPECT_EQ(f["start"], want.start());
            EXPECT_EQ(f["end"], want.end());
            EXPECT_EQ(f["length"], want.data.size());
            // Its last sync byte; slow bits are placed to within one of them.
            const double sync = static_cast<double>(image_bit_of_wave(t.waves, t.marks[k].last_sync));
            EXPECT_NEAR(f["image_bit"].get<double>(), sync, format == tape_format::fast ? 0 : 48);
            EXPECT_GT(f["time"].get<double>(), 0.0);
            EXPECT_TRUE(f["spots"].empty());
            EXPECT_TRUE(f["missing"].empty());
        }
        EXPECT_EQ(doc["files"][2]["name"].get<std::string>(), "K\xC3\xA9ng") << "the byte 0xE9 as the character of that code";
        EXPECT_EQ(doc["files"][1]["name"], "");
        EXPECT_TRUE(doc["fragments"].empty());
        EXPECT_TRUE(doc["outside"].empty());
        std::size_t data = 0, accounted = 0;
        for (const tap_file& f : files) {
            data += f.data.size();
            accounted += tap_data_offset(f) + f.data.size();
        }
        const json& sum = doc["summary"];
        EXPECT_EQ(sum["files"], files.size());
        EXPECT_EQ(sum["data_bytes"], data);
        EXPECT_EQ(sum["accounted"], accounted);
        EXPECT_EQ(sum["bytes"], accounted);
        EXPECT_EQ(sum["spots"], 0);
    }
}

// A worn tape: every spot is in the document, where the text stops at its cap; bytes
// missing are listed; what lies outside the files is listed with its kind.
// ludo-titl.tap worn: flipped waves at random, a dropout; before the tape, a few bytes of
// another recording, then a pulse the image mangled.
struct worn_tape {
    wave_tape tape;
    std::vector<std::uint8_t> waves; // the whole tape's, those before it included
    std::vector<std::uint8_t> image;
};

worn_tape worn_ludo()
{
    worn_tape w;
    w.tape = make_tape(fixture("ludo-titl.tap"), tape_format::fast);
    std::mt19937_64 rng(11);
    flip_at_random(w.tape, 3e-3, rng);
    drop_waves(w.tape, w.tape.marks[0].data + 13 * 2000 + 5, 60);
    w.waves.assign(40, 1);
    for (const std::uint8_t b : {0x41, 0x42, 0x43, 0x44})
        frame_byte(b, w.waves);
    w.waves.insert(w.waves.end(), 200, 1);
    w.waves.insert(w.waves.end(), w.tape.waves.begin(), w.tape.waves.end());
    w.image = pulse_image(w.waves);
    w.image[5] = 0xFF; // 1s with no 0 between them, inside the lead-in
    return w;
}

TEST(ImageJson, EverySpotAndStrayOfAWornTape)
{
    worn_tape worn = worn_ludo();
    const wave_tape& t = worn.tape;
    const std::vector<std::uint8_t>& waves = worn.waves;
    const std::vector<std::uint8_t>& image = worn.image;

    const tape_report report = decode_tape(image);
    ASSERT_EQ(report.files.size(), 1u);
    const found_file& f = report.files[0];
    ASSERT_GT(f.damages.size(), damage_list_cap) << "enough damage to pass the text's cap";
    int status = -1;
    const json doc = info_json(image, status);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["status"], 1);
    const json& spots = doc["files"][0]["spots"];
    ASSERT_EQ(spots.size(), f.damages.size());
    std::size_t corrected = 0, missing = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const damage& d = f.damages[i];
        EXPECT_EQ(spots[i]["kind"], damage_name(d.kind));
        EXPECT_EQ(spots[i]["corrected"], damage_corrected(d.kind));
        EXPECT_EQ(spots[i]["file_byte"], d.file_byte);
        EXPECT_EQ(spots[i]["count"], d.count);
        EXPECT_EQ(spots[i]["image_bit"], d.image_bit);
        EXPECT_DOUBLE_EQ(spots[i]["time"].get<double>(), d.seconds);
        corrected += damage_corrected(d.kind);
        missing += d.kind == damage_kind::bytes_missing || d.kind == damage_kind::data_short;
    }
    EXPECT_EQ(doc["summary"]["corrected"], corrected);
    EXPECT_EQ(doc["summary"]["in_doubt"], spots.size() - corrected);
    EXPECT_EQ(doc["files"][0]["missing"].size(), missing);
    EXPECT_GE(missing, 1u) << "the dropout";
    EXPECT_EQ(doc["files"][0]["length"], f.file.data.size());

    bool bytes = false, pulses = false;
    const std::uint64_t tape_begins = image_bit_of_wave(waves, 240 + t.marks[0].leader);
    for (const json& o : doc["outside"]) {
        const bool before = o["image_bit"].get<std::uint64_t>() < tape_begins;
        bytes |= before && o["kind"] == "bytes" && o["bytes"] == 4;
        pulses |= before && o["kind"] == "malformed pulses" && o["pulses"].get<int>() >= 1;
    }
    EXPECT_TRUE(bytes) << doc["outside"].dump();
    EXPECT_TRUE(pulses) << doc["outside"].dump();

    const std::string path = scratch("worn");
    write_bytes(path, image);
    const tool_result text = morvane_image("info " + path);
    std::remove(path.c_str());
    EXPECT_NE(text.out.find("not listed (--json lists every spot)"), std::string::npos) << text.out;
}

// Every key of every object of the document.
void keys_of(const json& j, std::set<std::string>& keys)
{
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            keys.insert(it.key());
            keys_of(it.value(), keys);
        }
    } else if (j.is_array()) {
        for (const json& e : j)
            keys_of(e, keys);
    }
}

// Every key that info --json writes is in morvane-image(1), in bold where the page lists
// them: of a worn capture (spots, missing bytes, what lies outside the files, a fragment),
// of a recording, and of a merge of passes (mended runs, a reading outvoted).
TEST(ImageJson, EveryKeyIsInTheManualPage)
{
    const std::vector<tap_file> files = fixture("ludo-titl.tap");
    std::vector<std::string> paths;
    auto pass = [&](const std::string& name, const std::vector<std::uint8_t>& image) {
        paths.push_back(scratch(name));
        write_bytes(paths.back(), image);
    };
    pass("worn", worn_ludo().image);
    wave_tape late = make_tape(fixture("orickong-en.tap"), tape_format::fast);
    start_late(late, 2000); // the first file's header never seen: a fragment
    pass("late", pulse_image(late.waves));
    // Three passes, a byte read sound but wrong in one (two bits flipped), outvoted; a
    // byte failing in another, mended.
    wave_tape wrong = make_tape(files, tape_format::fast), failing = make_tape(files, tape_format::fast);
    flip_wave(wrong, wrong.wave_of(wrong.marks[0].data, 50, 1));
    flip_wave(wrong, wrong.wave_of(wrong.marks[0].data, 50, 2));
    flip_wave(failing, failing.wave_of(failing.marks[0].data, 100, 1));
    pass("pass1", pulse_image(wrong.waves));
    pass("pass2", pulse_image(failing.waves));
    pass("pass3", pulse_image(make_tape(files, tape_format::fast).waves));
    const std::string sound = scratch("sound.wav");
    ASSERT_EQ(morvane_image("wav " + std::string(FIXTURES_DIR) + "/rl-bin.tap " + sound).status, 0);

    std::set<std::string> keys;
    for (const std::string& args : {paths[0], paths[1], sound, paths[2] + " " + paths[3] + " " + paths[4]}) {
        const tool_result r = morvane_image("info --json " + args, false);
        const json doc = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << args << ": " << r.out;
        keys_of(doc, keys);
    }
    for (const std::string& p : paths)
        std::remove(p.c_str());
    std::remove(sound.c_str());
    for (const char* key : {"passes_for", "mended", "fragments", "recording", "header_rebuilt", "malformed_pulses"})
        EXPECT_EQ(keys.count(key), 1u) << key << ": the documents hold less than this test means to check";

    std::ifstream page(IMAGE_MANUAL_PAGE);
    ASSERT_TRUE(page.good()) << IMAGE_MANUAL_PAGE;
    std::vector<std::string> bold; // the words the page sets in bold
    for (std::string line; std::getline(page, line);) {
        const bool macro = line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0 || line.rfind(".RB ", 0) == 0;
        if (macro)
            bold.push_back(line);
        for (std::size_t at = 0; (at = line.find("\\fB", at)) != std::string::npos; at += 3)
            bold.push_back(line.substr(at + 3, line.find("\\f", at + 3) - at - 3));
    }
    auto in_bold = [&](const std::string& key) {
        for (const std::string& b : bold) {
            std::istringstream words(b);
            for (std::string w; words >> w;) {
                while (!w.empty() && std::string("(),.;\"").find(w.back()) != std::string::npos)
                    w.pop_back();
                while (!w.empty() && std::string("(\"").find(w.front()) != std::string::npos)
                    w.erase(0, 1);
                if (w == key)
                    return true;
            }
        }
        return false;
    };
    for (const std::string& key : keys)
        EXPECT_TRUE(in_bold(key)) << "\"" << key << "\" is not in morvane-image(1)";
}

TEST(ImageJson, ForInfoOnly)
{
    const tool_result r = morvane_image("tap --json /dev/null /tmp/out.tap");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("--json is for info only"), std::string::npos) << r.out;
    EXPECT_EQ(morvane_image("info --json=1 /dev/null").status, 2);
}

} // namespace
