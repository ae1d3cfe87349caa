// morvane-image info --json: the whole report as one document, read back by a JSON
// parser and held against the tapes that were laid out and the decoder's own report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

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
TEST(ImageJson, EverySpotAndStrayOfAWornTape)
{
    const std::vector<tap_file> files = fixture("ludo-titl.tap");
    wave_tape t = make_tape(files, tape_format::fast);
    std::mt19937_64 rng(11);
    flip_at_random(t, 3e-3, rng);
    drop_waves(t, t.marks[0].data + 13 * 2000 + 5, 60);
    // Before the tape: a few bytes of another recording, then a pulse the image mangled.
    std::vector<std::uint8_t> waves(40, 1);
    for (const std::uint8_t b : {0x41, 0x42, 0x43, 0x44})
        frame_byte(b, waves);
    waves.insert(waves.end(), 200, 1);
    waves.insert(waves.end(), t.waves.begin(), t.waves.end());
    std::vector<std::uint8_t> image = pulse_image(waves);
    image[5] = 0xFF; // 1s with no 0 between them, inside the lead-in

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

TEST(ImageJson, ForInfoOnly)
{
    const tool_result r = morvane_image("tap --json /dev/null /tmp/out.tap");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("--json is for info only"), std::string::npos) << r.out;
    EXPECT_EQ(morvane_image("info --json=1 /dev/null").status, 2);
}

} // namespace
