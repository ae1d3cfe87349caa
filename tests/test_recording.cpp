// Sound recordings of tapes decoded as captures are: recordings that morvane-image wav
// made from captures at every common rate; the generator's sound (sound_faults.h) in
// every sample format and container libsndfile writes, in stereo with the tape on one
// channel, and with the faults of tapes, decks and sound cards. Each case against the
// same tape captured clean: bytes right, damaged spots, status, and where the files are
// in the recording's own time.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "scratch_dir.h"
#include "sound_faults.h"
#include "tape/sources/recording_decode.h"
#include "tape/report/recording_report.h"
#include "tape/report/report.h"
#include "tape_helpers.h"
#include "tape_judge.h"

namespace {

enum class fault { none, hiss, hum, mains_hum, all_pass, clicks, dropout, level, fade, bad_samples, invert, offset, everything };
// What the left channel carries. With none the file is mono; with any other value it is stereo,
// and the decoder has to find the tape on the right by itself.
enum class other_channel { none, silent, hiss, tone };

// One row of the table at the end of the suite. The rows are filled by position, so a new field
// belongs at the end, with a default; fields a row leaves out keep the defaults given here.
struct recording_case {
    const char* name;
    const char* fixture;
    tape_format format;
    double rate;
    // When true, the fault, amount, speed, sample format and other channel of the row are not
    // applied: the file comes from the command as it is.
    bool from_image_wav = false; // else the generator's sound
    int sf_format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fault what = fault::none;
    // Its unit depends on the fault: decibels for hiss, hum and level, clicks per minute for
    // clicks, and a value added to each sample for offset. The other faults don't read it.
    double amount = 0;
    // First the constant change of speed, then the wow, both as fractions: {0.05, 0.02} is a deck
    // 5 % fast with 2 % wow.
    sound_speed speed = {};
    other_channel other = other_channel::none; // stereo, the tape on the right
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter, which
// would otherwise appear as a dump of the struct's bytes.
void PrintTo(const recording_case& c, std::ostream* os)
{
    *os << c.name;
}

// What the tape gives when captured clean: the reference for every case.
tape_report captured_clean(const wave_tape& t)
{
    return decode_tape(pulse_image(t.waves));
}

// Compares by position in the joined .TAP bytes of all files, so one byte lost or added puts
// everything after it out of step, and from there only chance matches count. total is the length
// of the reference: 90 bytes decoded of 100 give at most 90 right, and bytes beyond the reference
// are not counted.
std::size_t bytes_right(const tape_report& got, const tape_report& want, std::size_t& total)
{
    std::vector<tap_file> a, b;
    for (const found_file& f : got.files)
        a.push_back(f.file);
    for (const found_file& f : want.files)
        b.push_back(f.file);
    const std::vector<std::uint8_t> x = tap_bytes(a), y = tap_bytes(b);
    total = y.size();
    std::size_t right = 0;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        right += x[i] == y[i];
    return right;
}

std::size_t spots(const tape_report& r)
{
    return summarise(r).spots;
}

// Writes interleaved samples, one value per channel in turn, and returns false if the file can't
// be opened or not all frames are written.
bool write_frames(const std::string& path, const std::vector<float>& frames, int channels, double rate, int format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // Samples beyond full scale are held at the limit when converted to integers. Without this
    // they could wrap round to the opposite sign, and the clipped case would test another fault
    // than the one a sound card makes.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // libsndfile counts frames, not values: 88200 floats in two channels are 44100 frames.
    const sf_count_t n = static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels));
    const bool ok = sf_writef_float(f, frames.data(), n) == n;
    sf_close(f);
    return ok;
}

// The sound as a recording: mono, or stereo with the tape on the right and something
// else on the left.
bool write_recording(const std::string& path, const sound_tape& t, const recording_case& c)
{
    if (c.other == other_channel::none)
        return write_frames(path, t.samples, 1, t.rate, c.sf_format);
    std::vector<float> frames;
    // A fixed seed, so the hiss on the left is the same in every run.
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 0.02);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        // Stays 0 for other_channel::silent, which has no branch of its own below.
        double left = 0;
        if (c.other == other_channel::hiss)
            left = noise(rng);
        else if (c.other == other_channel::tone) // music on the other track
            left = 0.4 * std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / t.rate);
        // Left goes in before right: in an interleaved frame the first value is channel 0, the
        // left one.
        frames.push_back(static_cast<float>(left));
        frames.push_back(t.samples[i]);
    }
    return write_frames(path, frames, 2, t.rate, c.sf_format);
}

double wave_time_nominal(const wave_tape& t, std::size_t wave)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < wave; ++i)
        bits += pulse_length(t.waves[i]);
    return static_cast<double>(bits) / image_bits_per_second;
}

class Recording : public testing::TestWithParam<recording_case> {};

TEST_P(Recording, DecodesAsTheCaptureDoes)
{
    const recording_case& c = GetParam();
    const std::vector<tap_file> files = fixture(c.fixture);
    ASSERT_FALSE(files.empty());
    scratch_dir dir;
    const std::string rec = dir.file("recording");
    std::vector<double> sync_at; // each file's last sync byte, in the recording
    wave_tape waves;
    std::vector<double> wave_starts; // in the recording
    double dropout_at = -1;
    if (c.from_image_wav) {
        waves = make_tape(files, c.format);
        const std::string image = dir.file("image.tap");
        const std::vector<std::uint8_t> bytes = pulse_image(waves.waves);
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string rate = std::to_string(static_cast<int>(c.rate));
        const tool_result w = morvane_image("wav --rate " + rate + " " + image + " " + rec);
        ASSERT_EQ(w.status, 0) << w.out;
        for (const file_marks& m : waves.marks)
            sync_at.push_back(wave_time_nominal(waves, m.last_sync));
    } else {
        sound_tape t = play_tape(files, c.format, c.rate, c.speed);
        waves = t.waves;
        std::mt19937_64 rng(21);
        switch (c.what) {
        case fault::none:
            break;
        case fault::hiss:
            add_hiss(t, c.amount, rng);
            break;
        case fault::hum:
            add_hum(t, c.amount);
            break;
        case fault::mains_hum:
            add_mains_hum(t, c.amount);
            break;
        case fault::all_pass: // at 2 kHz, between the tape's two tones
            add_all_pass(t, static_cast<int>(c.amount), 2000);
            break;
        case fault::clicks:
            add_clicks(t, c.amount, rng);
            break;
        case fault::dropout: // 30 ms, 40 dB down, from data byte 1000 of the first file
            dropout_at = t.wave_start[t.waves.wave_of(t.waves.marks[0].data, 1000, 0)];
            add_dropout(t, dropout_at, 0.030, 40);
            break;
        case fault::level:
            change_level(t, c.amount);
            break;
        case fault::fade:
            fade(t, c.amount);
            break;
        case fault::bad_samples:
            add_bad_samples(t, static_cast<std::size_t>(c.amount), rng);
            break;
        case fault::invert:
            for (float& s : t.samples)
                s = -s;
            break;
        case fault::offset:
            for (float& s : t.samples)
                s = static_cast<float>(s + c.amount);
            break;
        case fault::everything: // an old deck into a cheap sound card
            add_hiss(t, 18, rng);
            add_hum(t, -20);
            add_clicks(t, 20, rng);
            for (float& s : t.samples)
                s = static_cast<float>(-0.6 * s + 0.1);
            break;
        }
        ASSERT_TRUE(write_recording(rec, t, c)) << sf_strerror(nullptr);
        for (const file_marks& m : t.waves.marks)
            sync_at.push_back(t.wave_start[m.last_sync]);
        wave_starts = t.wave_start;
    }

    tape_report report;
    recording_facts facts;
    std::string why;
    const recording_result result = decode_recording(rec, recording_left, false, report, facts, why);
    ASSERT_EQ(result, recording_result::decoded) << why;
    const tape_report want = captured_clean(waves);
    std::size_t total = 0;
    const std::size_t right = bytes_right(report, want, total);
    const int status = tape_clean(report) ? 0 : 1;
    std::printf("| %-28s | %6zu of %6zu | %3zu | %d |\n", c.name, right, total, spots(report), status);
    const std::string text = printed([&](std::FILE* out) {
        print_recording_facts(facts, out);
        print_report(report, out);
    });
    if (c.other != other_channel::none) {
        EXPECT_EQ(facts.channel, recording_right) << text;
        EXPECT_TRUE(facts.channel_chosen);
    }
    if (c.what == fault::bad_samples) { // each counted, the first eight named
        EXPECT_EQ(facts.bad_samples, static_cast<std::uint64_t>(c.amount)) << text;
        EXPECT_EQ(facts.bad_seconds.size(), std::min<std::size_t>(8, static_cast<std::size_t>(c.amount))) << text;
        EXPECT_NE(text.find(std::to_string(static_cast<int>(c.amount)) + " samples NaN or Inf"), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
    }
    // Phase distortion reshapes the halves: its polarity is whichever reads.
    if (c.what != fault::all_pass) {
        EXPECT_EQ(facts.polarity == wave_polarity::falling, c.what == fault::invert || c.what == fault::everything) << text;
    }

    if (c.what == fault::dropout) {
        // As a capture of the same tape fares, its waves lost for the same time (the
        // Oric times a silence as one wave), and damage where the dropout fell.
        wave_tape lost = waves;
        std::size_t first = 0, count = 0;
        for (std::size_t i = 0; i < waves.waves.size(); ++i) {
            if (wave_starts[i] < dropout_at || wave_starts[i] >= dropout_at + 0.030)
                continue;
            if (count++ == 0)
                first = i;
        }
        drop_waves(lost, first, count);
        const tape_report capture = decode_tape(pulse_image(lost.waves));
        std::size_t capture_total = 0;
        const std::size_t capture_right = bytes_right(capture, want, capture_total);
        std::printf("| %-28s | %6zu of %6zu | %3zu | %d |\n", "(its capture)", capture_right, capture_total,
                    spots(capture), tape_clean(capture) ? 0 : 1);
        EXPECT_EQ(status, 1) << text;
        EXPECT_EQ(status, tape_clean(capture) ? 0 : 1) << text;
        EXPECT_LE(spots(report), spots(capture) + 1) << text;
        EXPECT_GE(right + 16, capture_right) << text;
        ASSERT_FALSE(report.files.empty()) << text;
        std::size_t near = 0;
        for (const damage& d : report.files[0].damages)
            near += std::fabs(d.seconds - dropout_at) < 0.1;
        EXPECT_GE(near, 1u) << "dropout at " << dropout_at << " s\n" << text;
        EXPECT_EQ(text.find("image bit"), std::string::npos) << text;
    } else {
        EXPECT_EQ(right, total) << text;
        EXPECT_EQ(spots(report), spots(want)) << text;
        EXPECT_EQ(status, tape_clean(want) ? 0 : 1) << text;
    }
    // The recording's own times: each file's last sync byte where the sound has it.
    ASSERT_EQ(report.files.size(), sync_at.size()) << text;
    for (std::size_t i = 0; i < sync_at.size(); ++i)
        EXPECT_NEAR(report.files[i].sync_seconds, sync_at[i], 0.002) << "file " << i << "\n" << text;
}

constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

INSTANTIATE_TEST_SUITE_P(
    Cases, Recording,
    testing::Values(
        // morvane-image's own WAVs of captures (8-bit, two levels), every common rate.
        recording_case{"image_wav_8k", "rl-bin.tap", tape_format::fast, 8000, true},
        recording_case{"image_wav_22k", "ludo-titl.tap", tape_format::fast, 22050, true},
        recording_case{"image_wav_44k", "orickong-en.tap", tape_format::fast, 44100, true},
        recording_case{"image_wav_48k", "ch376-cd.tap", tape_format::fast, 48000, true},
        recording_case{"image_wav_96k", "rl-bas.tap", tape_format::fast, 96000, true},
        recording_case{"image_wav_192k", "rl-bin.tap", tape_format::fast, 192000, true},
        recording_case{"image_wav_slow_44k", "rl-bas.tap", tape_format::slow, 44100, true},
        // A deck's sound, each sample format and container.
        recording_case{"wav_u8", "ludo-titl.tap", tape_format::fast, 44100, false, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        recording_case{"wav_16", "ludo-titl.tap", tape_format::fast, 44100, false, wav16},
        recording_case{"wav_24_48k", "ludo-titl.tap", tape_format::fast, 48000, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        recording_case{"wav_32", "ludo-titl.tap", tape_format::fast, 44100, false, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        recording_case{"wav_float_96k", "rl-bin.tap", tape_format::fast, 96000, false, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        recording_case{"wav_extensible_24", "ludo-titl.tap", tape_format::fast, 44100, false,
                       SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        recording_case{"flac_16", "ludo-titl.tap", tape_format::fast, 44100, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        recording_case{"flac_24_192k", "rl-bin.tap", tape_format::fast, 192000, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        recording_case{"aiff_16", "ludo-titl.tap", tape_format::fast, 44100, false, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        recording_case{"sound_8k", "rl-bin.tap", tape_format::fast, 8000, false, wav16},
        recording_case{"sound_slow_22k", "rl-bas.tap", tape_format::slow, 22050, false, wav16},
        // Stereo, the tape on the right: the stronger tape signal is found.
        recording_case{"stereo_other_silent", "rl-bin.tap", tape_format::fast, 44100, false, wav16, fault::none, 0, {},
                       other_channel::silent},
        recording_case{"stereo_other_hiss", "rl-bin.tap", tape_format::fast, 44100, false, wav16, fault::none, 0, {},
                       other_channel::hiss},
        recording_case{"stereo_other_music", "rl-bin.tap", tape_format::fast, 44100, false, wav16, fault::none, 0, {},
                       other_channel::tone},
        // Faults.
        recording_case{"hiss_20dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::hiss, 20},
        recording_case{"hiss_12dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::hiss, 12},
        recording_case{"hiss_12dB_slow", "rl-bas.tap", tape_format::slow, 44100, false, wav16, fault::hiss, 12},
        recording_case{"hiss_20dB_8k", "ludo-titl.tap", tape_format::fast, 8000, false, wav16, fault::hiss, 20},
        recording_case{"hum_minus_6dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::hum, -6},
        recording_case{"mains_hum_minus_12dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::mains_hum,
                       -12},
        recording_case{"all_pass_2_sections", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::all_pass, 2},
        recording_case{"all_pass_4_sections", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::all_pass, 4},
        recording_case{"all_pass_6_sections", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::all_pass, 6},
        recording_case{"fading_by_20dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::fade, -20},
        recording_case{"float_with_nan_and_inf", "ludo-titl.tap", tape_format::fast, 44100, false,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT, fault::bad_samples, 12},
        recording_case{"clicks_60_a_minute", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::clicks, 60},
        recording_case{"dropout_30ms", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::dropout},
        recording_case{"speed_plus_15pc", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::none, 0,
                       {0.15, 0}},
        recording_case{"speed_minus_15pc", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::none, 0,
                       {-0.15, 0}},
        recording_case{"wow_4pc", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::none, 0, {0, 0.04}},
        recording_case{"slow_speed_minus_10pc_wow_3pc", "rl-bas.tap", tape_format::slow, 44100, false, wav16,
                       fault::none, 0, {-0.10, 0.03}},
        recording_case{"level_minus_24dB", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::level, -24},
        recording_case{"level_plus_6dB_clipped", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::level, 6},
        recording_case{"inverted", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::invert},
        recording_case{"dc_offset", "ludo-titl.tap", tape_format::fast, 44100, false, wav16, fault::offset, 0.3},
        recording_case{"everything_22k_speed_wow", "ludo-titl.tap", tape_format::fast, 22050, false, wav16,
                       fault::everything, 0, {0.05, 0.02}}),
    [](const testing::TestParamInfo<recording_case>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// Faults past their breaking points, at the levels where wrong bytes once went unnamed:
// the tape need not come back, but every wrong byte lies inside a spot that names it,
// and status 0 only when it came back exact.
struct harsh_case {
    const char* name;
    void (*fault)(sound_tape&);
};

void PrintTo(const harsh_case& c, std::ostream* os)
{
    *os << c.name;
}

template <int snr_db, std::uint64_t seed> void hiss_at(sound_tape& t)
{
    std::mt19937_64 rng(seed);
    add_hiss(t, snr_db, rng);
}

class HarshRecording : public testing::TestWithParam<harsh_case> {};

TEST_P(HarshRecording, EveryWrongByteInsideASpot)
{
    const std::vector<tap_file> files = fixture("ludo-titl.tap");
    ASSERT_FALSE(files.empty());
    sound_tape t = play_tape(files, tape_format::fast, 44100);
    GetParam().fault(t);
    // Set as a recording level would be: no peak past 0.9 of full scale.
    float peak = 0;
    for (const float x : t.samples)
        peak = std::max(peak, std::fabs(x));
    for (float& x : t.samples)
        x = static_cast<float>(x * std::min(1.0, 0.9 / peak));
    scratch_dir dir;
    const std::string rec = dir.file("recording.wav");
    ASSERT_TRUE(write_frames(rec, t.samples, 1, t.rate, wav16)) << sf_strerror(nullptr);
    tape_report report;
    recording_facts facts;
    std::string why;
    ASSERT_NE(decode_recording(rec, recording_left, false, report, facts, why), recording_result::unreadable)
        << why;
    const verdict v = judge(files, report);
    std::printf("| %-28s | %6zu of %6zu right | status %d |\n", GetParam().name, v.right, v.data_bytes, v.clean ? 0 : 1);
    EXPECT_EQ(v.unreported, 0u) << "first at " << v.first_unreported;
    EXPECT_TRUE(v.all_right || !v.clean) << "status 0 for a tape that is not exact";
}

INSTANTIATE_TEST_SUITE_P(
    PastBreaking, HarshRecording,
    testing::Values(harsh_case{"hiss_5dB", hiss_at<5, 56513>}, harsh_case{"hiss_4dB", hiss_at<4, 8983>}, harsh_case{"hiss_4dB_again", hiss_at<4, 64416>},
                    harsh_case{"hiss_3dB", hiss_at<3, 1048>}, harsh_case{"hiss_3dB_again", hiss_at<3, 16886>},
                    harsh_case{"hiss_2dB", hiss_at<2, 40627>},
                    // Two marginal waves in one byte far from any spot (3 dB, and 2 dB), and a
                    // start bit put right under hiss that began a shift (2 dB).
                    harsh_case{"hiss_3dB_two_marginal_waves", hiss_at<3, 119833>},
                    harsh_case{"hiss_2dB_two_marginal_waves", hiss_at<2, 64384>},
                    harsh_case{"hiss_2dB_start_bit_put_right", hiss_at<2, 96060>}, harsh_case{"hiss_0dB", hiss_at<0, 103947>},
                    harsh_case{"mains_hum_plus_18dB", [](sound_tape& t) { add_mains_hum(t, 18); }},
                    harsh_case{"all_pass_11_sections", [](sound_tape& t) { add_all_pass(t, 11, 2000); }}),
    [](const testing::TestParamInfo<harsh_case>& i) { return std::string(i.param.name); });

struct bad_case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    recording_result result;
};

// Replaces what the path held before, so a loop can use one name for all its cases, and closes the
// file before returning, so it can be decoded at once.
void put_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A WAV header by hand: any format tag, any claimed data size.
std::vector<std::uint8_t> wav_header(std::uint16_t tag, std::uint32_t data_size)
{
    // Appends the lowest n bytes of x, least significant first, as WAV stores its numbers: 44100
    // is 0xAC44 and gives 44 AC 00 00 for n = 4.
    auto le = [](std::vector<std::uint8_t>& v, std::uint32_t x, int n) {
        for (int i = 0; i < n; ++i)
            v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    std::vector<std::uint8_t> h{'R', 'I', 'F', 'F'};
    // The size of all that follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data chunk's head, then the data.
    le(h, 36 + data_size, 4);
    for (const char c : std::string("WAVEfmt "))
        h.push_back(static_cast<std::uint8_t>(c));
    // The format chunk: its length, 16, then the codec tag, one channel, 44100 samples a second,
    // 88200 bytes a second, 2 bytes a frame and 16 bits a sample. The rates agree with each other,
    // so only the tag or the data size can make the header odd.
    le(h, 16, 4);
    le(h, tag, 2);
    le(h, 1, 2);
    le(h, 44100, 4);
    le(h, 88200, 4);
    le(h, 2, 2);
    le(h, 16, 2);
    for (const char c : std::string("data"))
        h.push_back(static_cast<std::uint8_t>(c));
    // Only the claim is written: the caller appends the samples. The header so far is 44 bytes
    // long.
    le(h, data_size, 4);
    return h;
}

// A sine of amplitude 0.5 with Gaussian noise of standard deviation hiss on top, at 44100 Hz. With
// hz = 0 the sine is 0 throughout and only noise remains; with hiss = 0 the tone is pure. The seed
// is fixed, so equal arguments give equal sound.
std::vector<float> sound_of(double seconds, double hz, double hiss)
{
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0, 1);
    std::vector<float> s;
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * 44100); ++i)
        s.push_back(static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * hz * static_cast<double>(i) / 44100) +
                                       hiss * noise(rng)));
    return s;
}

} // namespace

// What is no recording, or no tape's, is refused with why; nothing is made up.
TEST(RecordingInput, RefusedWithWhy)
{
    scratch_dir dir;
    std::mt19937_64 rng(8);
    std::vector<std::uint8_t> random(4096);
    for (std::uint8_t& b : random)
        b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> mp3{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    for (int frame = 0; frame < 50; ++frame) {
        const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
        mp3.insert(mp3.end(), header, header + 4);
        mp3.resize(mp3.size() + 413, 0);
    }
    std::vector<std::uint8_t> unknown_codec = wav_header(0x1234, 4000);
    unknown_codec.resize(unknown_codec.size() + 4000, 0x55);
    const std::string good = dir.file("good.wav");
    ASSERT_TRUE(write_frames(good, sound_of(0.5, 1000, 0), 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::vector<std::uint8_t> truncated = read_file(good);
    truncated.resize(20);
    const std::vector<bad_case> cases = {
        {"random bytes", random, recording_result::unreadable},
        {"an MP3 named .wav", mp3, recording_result::unreadable},
        {"a WAV of a codec libsndfile cannot read", unknown_codec, recording_result::unreadable},
        {"a WAV whose header is cut short", truncated, recording_result::unreadable},
        {"a WAV with no samples", wav_header(1, 0), recording_result::unreadable},
    };
    for (const bad_case& c : cases) {
        const std::string path = dir.file("in.wav");
        put_bytes(path, c.bytes);
        tape_report report;
        recording_facts facts;
        std::string why;
        EXPECT_EQ(decode_recording(path, recording_left, false, report, facts, why), c.result) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_TRUE(report.files.empty()) << c.name;
        std::printf("%s: %s\n", c.name, why.c_str());
    }
    // Sound, but no tape in it.
    const std::vector<std::pair<const char*, std::vector<float>>> sounds = {
        {"silence", std::vector<float>(44100, 0.0f)},
        {"hiss", sound_of(2, 0, 0.2)},
        {"a 1 kHz tone", sound_of(2, 1000, 0)},
        {"a 2400 Hz tone with hiss", sound_of(2, 2400, 0.1)},
    };
    for (const auto& s : sounds) {
        const std::string path = dir.file("sound.wav");
        ASSERT_TRUE(write_frames(path, s.second, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        tape_report report;
        recording_facts facts;
        std::string why;
        const recording_result r = decode_recording(path, recording_left, false, report, facts, why);
        if (std::string(s.first).find("2400") != std::string::npos) {
            // A tone as fast as a tape's 1s is a lead-in without a file: found, no file.
            EXPECT_NE(r, recording_result::unreadable) << s.first;
            EXPECT_TRUE(report.files.empty()) << s.first;
            continue;
        }
        EXPECT_EQ(r, recording_result::no_signal) << s.first;
    }
}

// A recording cut short is decoded as far as it goes, and said to be.
TEST(RecordingInput, CutShortDecodedAsFarAsItGoes)
{
    scratch_dir dir;
    std::vector<tap_file> files = fixture("rl-bin.tap");
    const std::vector<tap_file> second = fixture("ludo-titl.tap");
    files.insert(files.end(), second.begin(), second.end());
    const sound_tape t = play_tape(files, tape_format::fast, 44100);
    const std::string path = dir.file("cut.wav");
    ASSERT_TRUE(write_frames(path, t.samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::vector<std::uint8_t> bytes = read_file(path);
    // Cut in the second file's data, a third of the way in.
    const double cut_at = t.wave_start[t.waves.wave_of(t.waves.marks[1].data, 900, 0)];
    bytes.resize(44 + static_cast<std::size_t>(cut_at * 44100) * 2);
    put_bytes(path, bytes);
    tape_report report;
    recording_facts facts;
    std::string why;
    ASSERT_EQ(decode_recording(path, recording_left, false, report, facts, why), recording_result::decoded)
        << why;
    EXPECT_FALSE(facts.short_by.empty());
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_TRUE(tap_bytes({report.files[0].file}) == tap_bytes({files[0]}));
    EXPECT_FALSE(tape_clean(report));
    bool short_data = false;
    for (const damage& d : report.files[1].damages)
        short_data |= d.kind == damage_kind::data_short;
    EXPECT_TRUE(short_data);
    EXPECT_NEAR(report.tape_seconds, cut_at, 0.01);
}

// A recording's length is what the file holds, whatever its header claims, and a header
// that claims more is said, in every format: in the report's first line, its end, its
// JSON and the map's axis.
TEST(RecordingInput, LengthIsWhatTheFileHolds)
{
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const sound_tape t = play_tape(files, tape_format::fast, 44100);
    const double whole = static_cast<double>(t.samples.size()) / t.rate;
    struct length_case {
        const char* name;
        int format;
        bool claims_2_36; // else cut to 60 % of its bytes
        const char* said;
    };
    const length_case cases[] = {
        {"a FLAC that claims 2^36 - 1 samples", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true,
         "its header claims 68719476735 samples, the file holds "},
        {"a FLAC cut short", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, "samples, the file holds "},
        {"an AIFF cut short", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, "bytes of audio, the file holds "},
        {"a WAV cut short", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false, "bytes of audio, the file holds "},
    };
    scratch_dir dir;
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("rec");
        ASSERT_TRUE(write_frames(path, t.samples, 1, t.rate, c.format));
        std::vector<std::uint8_t> bytes = read_file(path);
        if (c.claims_2_36) {
            // STREAMINFO's 36 bits of samples: the low half of its 14th byte and the 4 after.
            ASSERT_EQ(bytes[4] & 0x7F, 0) << "STREAMINFO first";
            bytes[8 + 13] |= 0x0F;
            for (std::size_t i = 8 + 14; i < 8 + 18; ++i)
                bytes[i] = 0xFF;
        } else {
            bytes.resize(bytes.size() * 6 / 10);
        }
        put_bytes(path, bytes);
        tape_report report;
        recording_facts facts;
        std::string why;
        const recording_result r = decode_recording(path, recording_left, false, report, facts, why);
        ASSERT_NE(r, recording_result::unreadable) << why;
        const std::string line = printed([&](std::FILE* out) { print_recording_facts(facts, out); });
        EXPECT_NE(line.find("Recording cut short (its header claims "), std::string::npos) << line;
        EXPECT_NE(line.find(c.said), std::string::npos) << line;
        if (c.claims_2_36) {
            EXPECT_NEAR(facts.seconds, whole, 1 / t.rate);
            EXPECT_EQ(r, recording_result::decoded);
            EXPECT_TRUE(tape_clean(report)) << line << report_text(report);
        } else {
            EXPECT_GT(facts.seconds, 0.4 * whole);
            EXPECT_LT(facts.seconds, 0.7 * whole);
        }
        EXPECT_NE(line.find(", " + clock_time(facts.seconds) + ", "), std::string::npos) << line;
        EXPECT_NEAR(report.tape_seconds, facts.seconds, 1e-3);
        const nlohmann::json json = nlohmann::json::parse(recording_report_json(report, 1, facts));
        EXPECT_EQ(json["recording"]["seconds"], facts.seconds);
        EXPECT_EQ(json["summary"]["tape_seconds"], report.tape_seconds);
        EXPECT_EQ(json["recording"]["cut_short"], facts.short_by);
        const tool_result m = morvane_image("map " + path + " " + dir.file("map.svg"));
        EXPECT_LE(m.status, 1) << m.out;
        const std::string svg = text_of(read_file(dir.file("map.svg")));
        EXPECT_NE(svg.find(">00:0" + std::to_string(static_cast<int>(std::lround(facts.seconds))) + " of recording"),
                  std::string::npos)
            << svg.substr(0, 2000);
    }
}

// A recording's positions are its own samples, never the image bits of a capture: each
// spot of a damaged slow tape (the one format whose bits span many waves) at its byte's
// start bit, as the sound has it, and the report saying samples, in text and in JSON.
TEST(RecordingInput, SpotsAtTheSamplesOfTheirBytes)
{
    wave_tape t = make_tape(fixture("rl-bin.tap"), tape_format::slow);
    const std::size_t bytes[] = {3, 40, 41, 200, 377};
    for (const std::size_t k : bytes)
        flip_wave(t, t.wave_of(t.marks[0].data, k, 3) + 2); // one wave of a data bit, outvoted
    scratch_dir dir;
    const std::string image = dir.file("image.tap"), rec = dir.file("rec.wav");
    put_bytes(image, pulse_image(t.waves));
    const tool_result w = morvane_image("wav --rate 44100 " + image + " " + rec);
    ASSERT_EQ(w.status, 0) << w.out;
    tape_report report;
    recording_facts facts;
    std::string why;
    ASSERT_EQ(decode_recording(rec, recording_left, false, report, facts, why), recording_result::decoded)
        << why;
    const tape_report capture = decode_tape(pulse_image(t.waves));
    ASSERT_EQ(report.files.size(), 1u);
    ASSERT_EQ(capture.files.size(), 1u);
    const found_file& f = report.files[0];
    ASSERT_EQ(f.damages.size(), capture.files[0].damages.size());
    ASSERT_EQ(f.damages.size(), std::size(bytes));
    for (std::size_t i = 0; i < f.damages.size(); ++i) {
        const damage& d = f.damages[i];
        EXPECT_EQ(d.kind, capture.files[0].damages[i].kind);
        EXPECT_EQ(d.file_byte, capture.files[0].damages[i].file_byte);
        // The audio holds image bit b at b / 4800 s.
        const std::size_t byte = static_cast<std::size_t>(d.file_byte - tap_data_offset(f.file));
        const double start_bit = static_cast<double>(image_bit_of_wave(t.waves, t.wave_of(t.marks[0].data, byte, 0))) /
                                 image_bits_per_second;
        EXPECT_NEAR(d.seconds, start_bit, 0.25e-3) << "file byte " << d.file_byte;
        EXPECT_NEAR(static_cast<double>(d.image_bit), d.seconds * 44100, 0.5) << "file byte " << d.file_byte;
    }
    const std::string text = printed([&](std::FILE* out) { print_report(report, out); });
    EXPECT_EQ(text.find("image bit"), std::string::npos) << text;
    EXPECT_NE(text.find("corrected slow bit at file byte " + std::to_string(f.damages[0].file_byte) + ", sample " +
                        std::to_string(f.damages[0].image_bit) + ", 00:"),
              std::string::npos)
        << text;
    const std::string json = recording_report_json(report, 1, facts);
    EXPECT_EQ(json.find("image_bit"), std::string::npos) << json;
    for (const char* key : {"\"sample\": ", "\"samples\": ", "\"position_unit\": \"sample\""})
        EXPECT_NE(json.find(key), std::string::npos) << key;
}

// The channel asked for is the one read, even when the other holds the tape.
TEST(RecordingInput, ChannelAskedForIsTheOneRead)
{
    scratch_dir dir;
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const sound_tape t = play_tape(files, tape_format::fast, 44100);
    std::vector<float> frames;
    const std::vector<float> hiss = sound_of(static_cast<double>(t.samples.size()) / 44100, 0, 0.02);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        frames.push_back(0.1f * hiss[i]);
        frames.push_back(t.samples[i]);
    }
    const std::string path = dir.file("stereo.flac");
    ASSERT_TRUE(write_frames(path, frames, 2, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    for (const recording_channel ch : {recording_left, recording_right, recording_mix}) {
        tape_report report;
        recording_facts facts;
        std::string why;
        const recording_result r = decode_recording(path, ch, true, report, facts, why);
        EXPECT_EQ(facts.channel, ch);
        EXPECT_FALSE(facts.channel_chosen);
        if (ch == recording_left) {
            EXPECT_EQ(r, recording_result::no_signal);
            continue;
        }
        ASSERT_EQ(r, recording_result::decoded) << why;
        ASSERT_EQ(report.files.size(), 1u);
        EXPECT_TRUE(tap_bytes({report.files[0].file}) == tap_bytes(files));
    }
}

// Any number of channels: by default the one with the strongest tape signal, said; a
// channel by its number, or the mix; a channel it lacks refused with the ones it has;
// "the right channel?" asked only of a recording that has more than one.
TEST(RecordingCommand, ChannelsOfAnyCount)
{
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const sound_tape t = play_tape(files, tape_format::fast, 44100);
    struct channel_case {
        const char* name;
        int channels;
        int tape_on; // -1: nowhere, every channel hiss
        const char* options;
        int status;
        const char* said;
    };
    const channel_case cases[] = {
        {"mono", 1, 0, "", 0, "Recording: 44100 Hz, mono, 00:"},
        {"mono, no tape", 1, -1, "", 2, "no Oric tape signal found in REC\n"},
        {"stereo, the tape on the right", 2, 1, "", 0, "Recording: 44100 Hz, the right channel (the stronger tape signal), "},
        {"3 channels, the tape on the last", 3, 2, "", 0, "Recording: 44100 Hz, channel 3 of 3 (the strongest tape signal), "},
        {"8 channels, the tape on the last", 8, 7, "", 0, "Recording: 44100 Hz, channel 8 of 8 (the strongest tape signal), "},
        {"8 channels, none with tape", 8, -1, "", 2, "no Oric tape signal found in REC: is it the right channel? (--channel)"},
        {"--channel 8", 8, 7, "--channel 8", 0, "Recording: 44100 Hz, channel 8 of 8, "},
        {"--channel=3, the tape elsewhere", 8, 7, "--channel=3", 2, "no Oric tape signal found in REC: is it the right channel?"},
        {"--channel 9 of 8", 8, 7, "--channel 9", 2, "cannot read REC: it has 8 channels, and no channel 9: --channel takes 1 to 8 or mix"},
        {"--channel right of mono", 1, 0, "--channel right", 2, "it has 1 channel, and no channel 2: --channel takes 1, left or mix"},
        {"--channel 0", 3, 2, "--channel 0", 2, "--channel takes left, right, mix or a channel's number from 1, not '0'"},
        {"--channel mix of 8", 8, 7, "--channel mix", 0, "Recording: 44100 Hz, 8 channels mixed, "},
        {"--channel mix of stereo", 2, 1, "--channel mix", 0, "Recording: 44100 Hz, both channels mixed, "},
        {"--json, 8 channels", 8, 7, "--json", 0, "\"channel\": \"8\",\n  \"channel_number\": 8,\n  \"channel_chosen\": true"},
    };
    scratch_dir dir;
    for (const channel_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(3);
        std::normal_distribution<double> hiss(0, 0.01);
        const std::size_t channels = static_cast<std::size_t>(c.channels);
        std::vector<float> frames(t.samples.size() * channels);
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<int>(i % channels) == c.tape_on ? t.samples[i / channels]
                                                                     : static_cast<float>(hiss(rng));
        const std::string path = dir.file("rec.wav");
        ASSERT_TRUE(write_frames(path, frames, c.channels, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const tool_result r = morvane_image(std::string("info ") + c.options + " " + path);
        EXPECT_EQ(r.status, c.status) << r.out;
        std::string said = c.said;
        if (const std::size_t at = said.find("REC"); at != std::string::npos)
            said.replace(at, 3, path);
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        if (c.status == 0 && std::string(c.options) != "--json") {
            EXPECT_NE(r.out.find("no damage"), std::string::npos) << r.out;
        }
    }
}

// morvane-image with a recording wherever it takes a capture: info, --json, tap, wav,
// map, --channel, merged with a capture; and what it refuses, with nothing written.
TEST(RecordingCommand, TakesARecordingWhereverACapture)
{
    scratch_dir dir;
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    const sound_tape t = play_tape(files, tape_format::fast, 44100);
    const std::string mono = dir.file("mono.wav"), stereo = dir.file("stereo.aiff"), out = dir.file("out.tap");
    ASSERT_TRUE(write_frames(mono, t.samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::vector<float> frames;
    for (const float x : t.samples) {
        frames.push_back(0.0f);
        frames.push_back(x);
    }
    ASSERT_TRUE(write_frames(stereo, frames, 2, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_24));
    const std::vector<std::uint8_t> want = tap_bytes(files);

    tool_result r = morvane_image("info " + mono);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Recording: 44100 Hz, mono, 00:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File 1: fast format, name \"RL\", at 00:00."), std::string::npos) << r.out;
    r = morvane_image("info --json " + mono);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"recording\": {"), std::string::npos) << r.out;
    r = morvane_image("tap " + stereo + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Recording: 44100 Hz, the right channel (the stronger tape signal), 00:"), std::string::npos)
        << r.out;
    EXPECT_TRUE(read_file(out) == want);
    // Its audio as morvane-image writes a capture's, read back.
    const std::string clean = dir.file("clean.wav");
    r = morvane_image("wav --rate 44100 " + mono + " " + clean);
    EXPECT_EQ(r.status, 0) << r.out;
    std::remove(out.c_str());
    r = morvane_image("tap " + clean + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(out) == want);
    r = morvane_image("map " + mono + " " + dir.file("map.svg"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The map names the recording, with its line, and its time as the recording's.
    const std::string map = text_of(read_file(dir.file("map.svg")));
    EXPECT_NE(map.find("<title>Tape map of the recording " + mono + "</title>"), std::string::npos) << map;
    EXPECT_NE(map.find(">Recording: 44100 Hz, mono, 00:"), std::string::npos) << map;
    EXPECT_NE(map.find("of recording \xC2\xB7 1 file"), std::string::npos) << map;
    EXPECT_NE(map.find("Time from the recording&apos;s first sample (mm:ss)"), std::string::npos) << map;
    // A capture and a recording, two passes of one tape: the file is laid out from the
    // recording, which read sound the byte that failed in the capture.
    const std::string capture = dir.file("capture");
    wave_tape worn = make_tape(files, tape_format::fast);
    flip_wave(worn, worn.wave_of(worn.marks[0].data, 100, 1));
    put_bytes(capture, pulse_image(worn.waves));
    std::remove(out.c_str());
    r = morvane_image("tap " + capture + " " + stereo + " " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(out) == want);
    EXPECT_NE(r.out.find("capture: 1 file, 1 byte in doubt in 1 spot"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found in passes 1, 2; laid out from pass 2"), std::string::npos) << r.out;

    // Refused, nothing written.
    const std::string none = dir.file("none.tap");
    r = morvane_image("tap --channel left " + stereo + " " + none);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("morvane-image: no Oric tape signal found in " + stereo + ": is it the right channel? (--channel)"),
              std::string::npos)
        << r.out;
    r = morvane_image("wav --channel=left " + stereo + " " + none);
    EXPECT_EQ(r.status, 2) << r.out;
    r = morvane_image("tap --channel right " + capture + " " + none);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("--channel is for sound recordings"), std::string::npos) << r.out;
    r = morvane_image("info --channel centre " + stereo);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("--channel takes left, right, mix or a channel's number from 1, not 'centre'"),
              std::string::npos)
        << r.out;
    std::vector<float> quiet = t.samples;
    for (float& x : quiet)
        x *= 0.0001f; // -86 dBFS: below what the level follower brings up (-46 dBFS at its most gain)
    const std::string faint = dir.file("faint.wav");
    ASSERT_TRUE(write_frames(faint, quiet, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    r = morvane_image("tap " + faint + " " + none);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Its loudest sample is at -86.0 dBFS: record it louder"), std::string::npos) << r.out;
    struct stat st;
    EXPECT_NE(stat(none.c_str(), &st), 0) << "nothing written";
    r = morvane_image("info - < " + mono);
    EXPECT_EQ(r.status, 0) << r.out;
    r = morvane_image("info - < " + mono + " >/dev/null; cat " + mono + " | " + MORVANE_IMAGE_PROGRAM + " info -");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("standard input is a sound recording, which is read from a file, not a pipe"), std::string::npos)
        << r.out;
}

namespace {

// Level changes for these waves (1 short, 0 long), each half `unit` long times the
// speed's inverse, beginning with a rise at `start`; `inverted`: beginning with the
// fall of the wave's other half, as an upside-down signal's comparator gives it.
std::vector<double> changes_of(const std::vector<int>& bits, double speed, bool inverted, double start = 0.01)
{
    // Half a short wave: about 208.3 us at speed 1 and 260.4 us at 0.8. At speed 1 a 1 thus lasts
    // 416.7 us and a 0 lasts 625 us, the extra unit being in the part after the fall.
    const double unit = 1.0 / 4800 / speed;
    std::vector<double> c;
    double t = start;
    for (const int b : bits) {
        c.push_back(t);                    // the wave's rise
        c.push_back(t + unit);             // its fall
        t += b ? 2 * unit : 3 * unit;
    }
    // The edge that ends the last wave; without it that wave would have no measurable length. So n
    // waves give 2n + 1 changes, wave k rising at index 2k and falling at 2k + 1.
    c.push_back(t);
    if (inverted)
        c.erase(c.begin()); // the comparator first rises at the first fall
    return c;
}

// The waves read from these changes, each 1 or 0; `polarity`, when given, gets the
// polarity the reader found.
std::vector<recording_wave> reader_waves(const std::vector<double>& changes, wave_polarity* polarity = nullptr)
{
    wave_reader r;
    wave_reader_start(r);
    std::vector<recording_wave> out;
    wave_reader_take(r, changes.data(), changes.size(), out);
    wave_reader_end(r, out);
    if (polarity != nullptr)
        *polarity = r.polarity;
    return out;
}

std::vector<int> read_waves(const std::vector<double>& changes, wave_polarity* polarity = nullptr)
{
    std::vector<int> bits;
    for (const recording_wave& w : reader_waves(changes, polarity))
        bits.push_back(w.one);
    return bits;
}

} // namespace

// "record it louder", with the peak, whenever the level is the cause: a recording below
// -40 dBFS that does not read clean, or holds no tape signal; never of a loud one, which
// the level does not explain.
TEST(RecordingCommand, TooQuietSaysRecordItLouder)
{
    scratch_dir dir;
    const std::vector<tap_file> files = fixture("rl-bin.tap");
    struct level_case {
        const char* what;
        bool tape;       // else hiss alone
        double level_db; // the tape's, against its nominal -6 dBFS; of hiss alone, its RMS in dBFS
        double hiss_db;  // signal to noise; 0: none
        int status;
        bool louder;
    };
    const level_case cases[] = {
        {"a faint hissing tape, damaged", true, -50, 3, 1, true}, // its peak about -43 dBFS
        {"a loud hissing tape, damaged as much", true, 0, 3, 1, false},
        {"a faint clean tape reads, said nothing", true, -40, 0, 0, false},
        {"faint hiss alone", false, -56, 0, 2, true},
        {"loud hiss alone", false, -20, 0, 2, false},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.what);
        sound_tape t = play_tape(files, tape_format::fast, 44100);
        std::mt19937_64 rng(5);
        if (c.tape) {
            if (c.hiss_db > 0)
                add_hiss(t, c.hiss_db, rng);
            change_level(t, c.level_db);
        } else {
            std::normal_distribution<double> noise(0.0, std::pow(10.0, c.level_db / 20));
            for (float& x : t.samples)
                x = static_cast<float>(noise(rng));
        }
        const std::string wav = dir.file("level.wav");
        ASSERT_TRUE(write_frames(wav, t.samples, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const tool_result r = morvane_image("info " + wav);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find(": record it louder, peaking about -6 dBFS.") != std::string::npos, c.louder) << r.out;
        EXPECT_EQ(r.out.find("Its loudest sample is at -") != std::string::npos, c.louder) << r.out;
    }
}

// The wave reader alone, on level changes made by hand.
// A long wave then a short one, their shared edges moved by noise so that timed from
// their middle edges they read short then long: the halves tell which reading holds
// when one edge moved, and when neither fits better both waves are marked.
TEST(WaveReader, SwapsThatReadEitherWay)
{
    std::vector<int> bits(64, 1);
    for (int i = 0; i < 40; ++i)
        bits.push_back(i % 3 == 0 ? 0 : 1);
    ASSERT_EQ(bits[79], 0);
    ASSERT_EQ(bits[80], 1);
    const double unit = 1.0 / 4800;
    struct moved {
        const char* what;
        double rise, fall; // of wave 80, in units
        bool right, marked;
    };
    const moved cases[] = {
        {"its fall early: the halves show it", 0, -0.6, true, false},
        {"its rise and fall early alike: either reading fits", -0.6, -0.4, false, true},
    };
    for (const moved& m : cases) {
        std::vector<double> c = changes_of(bits, 1, false);
        c[2 * 80] += m.rise * unit;
        c[2 * 80 + 1] += m.fall * unit;
        const std::vector<recording_wave> out = reader_waves(c);
        ASSERT_EQ(out.size(), bits.size()) << m.what;
        EXPECT_EQ(out[79].one == (bits[79] == 1) && out[80].one == (bits[80] == 1), m.right) << m.what;
        EXPECT_EQ(out[79].uncertain, m.marked) << m.what;
        EXPECT_EQ(out[80].uncertain, m.marked) << m.what;
        std::size_t marked = 0;
        for (const recording_wave& w : out)
            marked += w.uncertain;
        EXPECT_EQ(marked, m.marked ? 2u : 0u) << m.what;
    }
}

// The wave reader alone, on level changes made by hand.
TEST(WaveReader, FewWavesByHand)
{
    // 64 short waves as a lead-in, then 40 in which every third, from the first on, is long: 104
    // in all. The lead-in gives the reader enough regular waves to recognise a signal.
    std::vector<int> bits(64, 1);
    for (int i = 0; i < 40; ++i)
        bits.push_back(i % 3 == 0 ? 0 : 1);
    const std::vector<int>& want = bits;
    EXPECT_EQ(read_waves(changes_of(bits, 1, false)), want);
    EXPECT_EQ(read_waves(changes_of(bits, 0.8, false)), want) << "a deck 20 % slow";
    EXPECT_EQ(read_waves(changes_of(bits, 1.25, false)), want) << "a deck 25 % fast";
    {
        // A click inside the long half of wave 70: two changes 60 us apart.
        std::vector<double> c = changes_of(bits, 1, false);
        // Index 2 * 70 + 1 is the fall of wave 70. That wave is a 0, since 70 - 64 = 6 divides by
        // 3, so its next rise is about 417 us later, and the click at 150 to 210 us lies well
        // inside.
        const double at = c[2 * 70 + 1] + 150e-6;
        // Inserted just before the rise of wave 71, which keeps the times in ascending order.
        c.insert(c.begin() + 2 * 70 + 2, {at, at + 60e-6});
        EXPECT_EQ(read_waves(c), want) << "flicker dropped";
    }
    {
        // Upside down: every wave timed from the edge that begins it all the same (the
        // first wave's is lost: the comparator starts low).
        wave_polarity polarity = wave_polarity::unknown;
        const std::vector<int> out = read_waves(changes_of(bits, 1, true), &polarity);
        EXPECT_EQ(polarity, wave_polarity::falling);
        // Asserted before the loop, which reads out up to index want.size() - 2.
        ASSERT_GE(out.size(), want.size() - 1);
        // Shifted by one because the first wave is lost: out[0] is the second wave sent.
        for (std::size_t i = 0; i + 1 < want.size(); ++i)
            EXPECT_EQ(out[i] == 1, want[i + 1] == 1) << "wave " << i + 1;
    }
    {
        // A silence of 50 ms in the middle reads as one long wave.
        std::vector<double> c = changes_of(bits, 1, false);
        // Index 160 is the rise of wave 80. Moving it and everything after it by 50 ms stretches
        // the low part of wave 79, and no other wave changes its length.
        const std::size_t cut = 2 * 80;
        for (std::size_t i = cut; i < c.size(); ++i)
            c[i] += 0.05;
        std::vector<int> with_silence(want.begin(), want.begin() + 80);
        // The stretched wave 79 has to read as 0, and no wave may be added for the silence, so the
        // waves after it keep their places.
        with_silence.back() = 0;
        with_silence.insert(with_silence.end(), want.begin() + 80, want.end());
        EXPECT_EQ(read_waves(c), with_silence);
    }
    // Twenty regular waves, all well formed, must still give nothing: the reader holds back until
    // it has seen enough of them.
    EXPECT_TRUE(read_waves(changes_of(std::vector<int>(20, 1), 1, false)).empty()) << "too few waves for a signal";
}

namespace {

// A .TAP made into sound (to play into an Oric, or onto a cassette) and read back: every
// fixture, fast, and the small ones slow, come back as they were, from 16-bit sound at a
// line-out level (-6 dBFS), and from the 8-bit levels at 4800 Hz that some emulators
// want. ch376-cd.tap holds a byte fewer than its header says, and says so (status 1).
TEST(RecordingCommand, ATapIntoSoundAndBack)
{
    scratch_dir dir;
    struct round_trip {
        const char* tap;
        bool slow;
        unsigned rate;
    };
    const round_trip trips[] = {
        {"ch376-cd.tap", false, 44100}, {"edge.tap", false, 44100},       {"ludo-main.tap", false, 44100},
        {"ludo-titl.tap", false, 44100}, {"orickong-en.tap", false, 44100}, {"rl-bas.tap", false, 44100},
        {"rl-bin.tap", false, 44100},    {"ch376-cd.tap", true, 44100},     {"rl-bas.tap", true, 44100},
        {"rl-bin.tap", true, 44100},     {"ludo-titl.tap", true, 44100},    {"orickong-en.tap", false, 4800},
        {"ch376-cd.tap", true, 4800},    {"rl-bin.tap", false, 22050},
    };
    for (const round_trip& t : trips) {
        SCOPED_TRACE(std::string(t.tap) + (t.slow ? ", slow, " : ", fast, ") + std::to_string(t.rate) + " Hz");
        const std::string tap = std::string(FIXTURES_DIR) + "/" + t.tap, wav = dir.file("sound.wav"),
                          back = dir.file("back.tap");
        const std::string rate = t.rate == 44100 ? "" : "--rate " + std::to_string(t.rate) + " ";
        const tool_result w = morvane_image(std::string("wav ") + (t.slow ? "--slow " : "") + rate + tap + " " + wav);
        ASSERT_EQ(w.status, 0) << w.out;
        EXPECT_NE(w.out.find("at " + std::to_string(t.rate) + (t.rate == 4800 ? " Hz, 8-bit, " : " Hz, 16-bit peaking at -6 dBFS, ")),
                  std::string::npos)
            << w.out;
        const std::vector<std::uint8_t> sound = read_file(wav);
        ASSERT_GE(sound.size(), 44u);
        EXPECT_EQ(sound[34], t.rate == 4800 ? 8 : 16) << "bits a sample";
        const tool_result r = morvane_image("tap " + wav + " " + back);
        const bool short_file = std::string(t.tap) == "ch376-cd.tap";
        EXPECT_EQ(r.status, short_file ? 1 : 0) << r.out;
        if (t.rate != 4800) {
            EXPECT_NE(r.out.find(", peak -6.0 dBFS,"), std::string::npos) << r.out;
        }
        std::vector<tap_file> files;
        std::string why;
        ASSERT_TRUE(load_tap(tap, files, why)) << why;
        EXPECT_TRUE(read_file(back) == tap_bytes(files)) << r.out; // its files as a .TAP writes them
    }
    // --slow is for the sound of a .TAP; a capture keeps its own timing.
    const tool_result slow_capture = morvane_image("wav --slow " + dir.file("sound.wav") + " " + dir.file("x.wav"));
    EXPECT_EQ(slow_capture.status, 2) << slow_capture.out;
}

// The .TAPs an emulator loads that are not plain, made into sound: a last file shorter
// than its header says plays as far as it goes, one with no data as its header, and
// junk is said on one line with its offset and length and left out. A .TAP of no file
// at all is refused, nothing written.
TEST(RecordingCommand, OddTapsIntoSound)
{
    scratch_dir dir;
    const std::vector<std::uint8_t> game = read_file(std::string(FIXTURES_DIR) + "/rl-bas.tap");
    const std::string text(game.begin(), game.end());
    struct odd_case {
        const char* what;
        std::string tap;
        int status;     // of wav
        std::string back; // the .TAP of what the sound holds
        const char* says;
    };
    const odd_case cases[] = {
        {"junk after the last file", text + "junk\n", 0, text,
         "warning: @TAP: 5 bytes at offset 205 (no sync bytes and 0x24) begin no file, so they are left out"},
        {"junk between files", text + "junk\n" + text, 0, text + text, "5 bytes at offset 205"},
        {"a last file shorter than its header", text.substr(0, 100), 0, text.substr(0, 100), ""},
        {"a file with no data", text.substr(0, 16), 0, text.substr(0, 16), ""},
        {"no file, only a header cut short", std::string("\x16\x16\x16\x24\0\0", 6), 2, "",
         "cannot use @TAP: no Oric file in it, only 6 bytes at offset 0 (header cut short)"},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tap = dir.file("odd.tap"), wav = dir.file("odd.wav"), back = dir.file("back.tap");
        std::remove(wav.c_str());
        std::ofstream(tap, std::ios::binary) << c.tap;
        const tool_result w = morvane_image("wav " + tap + " " + wav);
        EXPECT_EQ(w.status, c.status) << w.out;
        std::string says = c.says;
        if (const std::size_t at = says.find("@TAP"); at != std::string::npos)
            says.replace(at, 4, tap);
        EXPECT_NE(w.out.find(says), std::string::npos) << w.out;
        EXPECT_EQ(count_of(w.out, "\n"), c.status == 0 ? 1u + !says.empty() : 1u) << "one line for each: " << w.out;
        if (c.status != 0) {
            struct stat st;
            EXPECT_NE(stat(wav.c_str(), &st), 0) << "nothing written";
            continue;
        }
        const tool_result r = morvane_image("tap " + wav + " " + back);
        EXPECT_EQ(r.status, c.back == text || c.back == text + text ? 0 : 1) << r.out;
        EXPECT_EQ(text_of(read_file(back)), c.back) << r.out;
    }
}

} // namespace

// Hiss that a leader shows apart from phase distortion: a wave near the line between
// short and long after a leader of repeated frames is in doubt only when the frames'
// waves differ from one frame to the next, not when each place of the frame is moved
// alike.
TEST(WaveReader, HissShownByTheLeaderPutsWavesNearTheLineInDoubt)
{
    // A sync byte's frame as waves: start 0, 0x16 from its lowest bit, parity, stop bits.
    const int frame[13] = {0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    const double unit = 1.0 / 4800;
    struct leader_case {
        const char* what;
        double jitter;    // each wave's length moved by up to this, in halves, at random
        double distorted; // each short wave after a long one longer by this, in halves
        bool in_doubt;
    };
    const leader_case cases[] = {
        {"a clean leader", 0, 0, false},
        {"a leader each place of whose frame is moved alike", 0, 0.3, false},
        {"a hissing leader", 0.15, 0, true},
    };
    for (const leader_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        std::vector<double> lengths; // in halves
        for (int k = 0; k < 60 * 13; ++k) {
            const int b = frame[k % 13], before = frame[(k + 12) % 13];
            lengths.push_back((b ? 2 : 3) + (b && !before ? c.distorted : 0) + jitter(rng));
        }
        const std::size_t near = lengths.size();
        lengths.push_back(2.4); // short, a fifth of the gap from the line
        lengths.insert(lengths.end(), {3, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2});
        // Each wave a half high, then the rest of its length low: both its timings alike.
        std::vector<double> changes;
        double t = 0.01;
        for (const double l : lengths) {
            changes.push_back(t);
            changes.push_back(t + unit);
            t += l * unit;
        }
        changes.push_back(t);
        const std::vector<recording_wave> out = reader_waves(changes);
        ASSERT_EQ(out.size(), lengths.size());
        EXPECT_TRUE(out[near].one);
        EXPECT_EQ(out[near].noisy, c.in_doubt);
        EXPECT_EQ(out[near].uncertain, c.in_doubt);
        std::size_t marked = 0;
        for (const recording_wave& w : out)
            marked += w.uncertain;
        EXPECT_EQ(marked, c.in_doubt ? 1u : 0u) << "only the wave near the line";
    }
}
