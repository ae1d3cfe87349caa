// The Oric's tape input as a model, the deck's sound faults through it, and WAV
// recordings read with libsndfile.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>

#include "audio/recording.h"
#include "audio/tape_input.h"
#include "scratch_dir.h"
#include "sim/deck_sound.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Runs a fresh input over the whole buffer in one call and returns the times at which the
// comparator changed. The times are in seconds from the first sample, which is why the tests can
// compare them with a sample position divided by the rate.
std::vector<double> changes_of(const std::vector<float>& samples, double rate)
{
    tape_input input;
    tape_input_start(input, rate);
    std::vector<double> changes;
    tape_input_take(input, samples.data(), samples.size(), changes);
    return changes;
}

// A step from low to high anywhere inside a sample (as a sound card averages it) comes
// out of the comparator at nearly the same time from it, whatever the fraction: the
// input does not quantise edges to the sample rate (at 22.05 kHz a sample is 45 us).
TEST(TapeInput, AnEdgeBetweenSamplesKeepsItsPlace)
{
    const double rate = 22050;
    // The start values lie outside any delay expected here, so the first pass replaces both.
    double least = 1, most = -1;
    for (double fraction = 0; fraction < 1; fraction += 0.125) {
        const double step = (100 + fraction) / rate;
        std::vector<float> samples(400, -0.5f);
        samples[0] = 0; // from silence, so that the input has settled low
        // Sample 100 is the mean of the two levels over its own span. With a fraction of 0.25 it
        // is low for a quarter and high for three quarters: -0.5 + 0.75 = 0.25. Later samples are
        // fully high.
        for (std::size_t i = 100; i < samples.size(); ++i)
            samples[i] = i == 100 ? static_cast<float>(-0.5 + (1 - fraction)) : 0.5f;
        const std::vector<double> changes = changes_of(samples, rate);
        ASSERT_FALSE(changes.empty());
        // The last change is the one wanted: settling from silence to low may give a change of its
        // own before it. The result is signed, so an edge reported early counts as a negative
        // delay.
        const double delay = changes.back() - step;
        least = std::min(least, delay);
        most = std::max(most, delay);
    }
    // A sample lasts 45.35 us at this rate, so a quarter of one is 11.3 us. This bounds the spread
    // of the delays, while the next check bounds the larger of the latest and the earliest delay,
    // whichever its sign.
    EXPECT_LT((most - least) * 1e6, 11.0) << "the edge moves less than a quarter of a sample with its place in it";
    EXPECT_LT(std::max(most, -least) * 1e6, 50.0) << "and is where it was to about a sample";
}

// What stays inside the hysteresis moves nothing; what goes past it, every time.
TEST(TapeInput, HysteresisHoldsTheLevelAgainstWhatIsBelowIt)
{
    const double rate = 44100;
    // One amplitude on each side of the threshold, both scaled from the constant, so the test
    // still holds if the hysteresis is retuned.
    for (const double amplitude : {tape_input_hysteresis * 0.8, tape_input_hysteresis * 3}) {
        std::vector<float> samples(static_cast<std::size_t>(rate / 10)); // 0.1 s of 2 kHz
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(amplitude * std::sin(2 * pi * 2000 * static_cast<double>(i) / rate));
        // Just the number of changes matters here. 0.1 s of 2 kHz is 200 periods with a rise and a
        // fall in each, and the tolerance of 2 allows for the ends of the buffer.
        const std::size_t changes = changes_of(samples, rate).size();
        if (amplitude < tape_input_hysteresis)
            EXPECT_EQ(changes, 0u);
        else
            EXPECT_NEAR(static_cast<double>(changes), 400, 2) << "two changes in each of 200 periods";
    }
}

std::vector<tap_file> rl_bas()
{
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
    // result cannot do. After a failed load the test is marked failed but the caller still gets
    // whatever is in the list.
    std::vector<tap_file> files;
    std::string why;
    EXPECT_TRUE(load_tap(FIXTURES_DIR "/rl-bas.tap", files, why)) << why;
    return files;
}

// The sound deck's halves: a low one before the first wave, then each wave's high and low.
struct played {
    tape_deck deck;
    // Halves are stored in ns and given here in us. Entry 0 is the low before the first wave, so
    // wave 3 has its high at index 7 and its low at index 8. A wave past the end throws from at()
    // instead of reading beyond the list.
    double high(std::size_t wave) const { return deck.half_ns.at(1 + 2 * wave) / 1000.0; }
    double length(std::size_t wave) const { return (deck.half_ns.at(1 + 2 * wave) + deck.half_ns.at(2 + 2 * wave)) / 1000.0; }
};

// Loads the same program every time, so two results differ by their settings alone. The halves can
// be read straight after the load, without advancing the deck.
played play(const deck_settings& settings)
{
    played p;
    deck_load(p.deck, rl_bas(), settings);
    return p;
}

// AC coupling: a run of 0s (high a third of their time) lifts the signal against the
// comparator, so that their high halves grow; the waves themselves keep their length.
TEST(TapeInput, CouplingMovesTheEdgesOfUnevenWaves)
{
    const played p = play(deck_settings{});
    const std::vector<std::uint8_t>& w = p.deck.wave_bits;
    // Fatal, because the loop below turns wave numbers into indices of halves and relies on this
    // layout.
    ASSERT_EQ(p.deck.half_ns.size(), 1 + 2 * w.size()) << "one high and one low half for every wave, no more";
    // Wave 150 stands for the lead-in: its high half should be near 208 us, half of a 1's 416 us.
    double lead_in_high = p.high(150), zeros_high = 0, worst = 0;
    std::size_t run = 0, runs = 0;
    // The last wave is left out, since no wave follows to end its low half with a rise.
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        worst = std::max(worst, std::abs(p.length(i) - (w[i] ? 416 : 624)));
        // Counts the 0s in a row, and a 1 starts it again. Testing for exactly 8 takes one sample
        // from each long run: in a 1 followed by ten 0s, the eighth 0 is measured and the ninth
        // and tenth are not.
        run = w[i] ? 0 : run + 1;
        if (run == 8) {
            zeros_high += p.high(i);
            ++runs;
        }
    }
    // Besides asking for enough runs to average, this keeps the division below from being by zero.
    ASSERT_GT(runs, 3u);
    EXPECT_NEAR(lead_in_high, 208, 2);
    EXPECT_GT(zeros_high / static_cast<double>(runs) - lead_in_high, 3.0) << "the 8th 0 of a run: its high half, longer";
    EXPECT_LT(worst, 20.0) << "a wave, rise to rise, within this of its length";
}

// Each fault is set alone on otherwise default settings, except hiss and hum, which go together,
// and the halves are compared with those of a clean deck.
TEST(TapeInput, TheDecksSoundFaults)
{
    const played clean = play(deck_settings{});

    deck_settings quiet;
    quiet.level_db = -20;
    // This compares the number of halves and not their lengths, so edges may shift a little but
    // none may vanish or appear.
    EXPECT_EQ(play(quiet).deck.half_ns.size(), clean.deck.half_ns.size()) << "a quiet tape keeps every edge";

    deck_settings inverted;
    inverted.inverted = true;
    const played upside_down = play(inverted);
    // Its rising edges are the clean one's falling edges.
    std::uint64_t t_clean = clean.deck.half_ns[0], t_inverted = 0;
    double worst = 0;
    // Both clocks are sums of halves, with the inverted list one entry behind: its first low spans
    // the clean signal's first low and first high. If the clean halves start 5000, 208, 208 us,
    // the clean fall is at 5208 us, and the inverted deck's entry 0 should last about that long.
    // Two halves are added to each clock per pass.
    for (std::size_t k = 1; k + 1 < clean.deck.half_ns.size() && k < upside_down.deck.half_ns.size(); k += 2) {
        t_clean += clean.deck.half_ns[k]; // a fall of the clean signal
        t_inverted += upside_down.deck.half_ns[k - 1]; // a rise of the inverted one
        // The times are unsigned, so they become doubles before the subtraction; otherwise a
        // negative difference would wrap to a huge one.
        worst = std::max(worst, std::abs(static_cast<double>(t_clean) - static_cast<double>(t_inverted)) / 1000);
        t_clean += clean.deck.half_ns[k + 1];
        t_inverted += upside_down.deck.half_ns[k];
    }
    EXPECT_LT(worst, 15.0);

    deck_settings dropouts;
    dropouts.dropouts_per_minute = 300;
    dropouts.seed = 4;
    const played dropped = play(dropouts);
    std::size_t silences = 0;
    // 4 ms is more than six whole 0 waves of 624 us, far beyond any half of an undisturbed wave.
    // The comparison adds 1 or 0.
    for (const std::uint32_t h : dropped.deck.half_ns)
        silences += h >= 4000000;
    EXPECT_GT(dropped.deck.dropouts, 5u);
    EXPECT_GT(silences, 0u) << "a deep dropout: no edge for milliseconds";
    EXPECT_LE(silences, dropped.deck.dropouts) << "a shallow one goes through";

    deck_settings clicks;
    clicks.clicks_per_minute = 600;
    const played clicked = play(clicks);
    EXPECT_GT(clicked.deck.clicks, 10u);
    // A different number of halves already proves the point, and the loop is then skipped. It runs
    // on lists of equal size, so indexing one by the other's length stays in range. The limit is
    // 30 us.
    bool moved = clicked.deck.half_ns.size() != clean.deck.half_ns.size();
    for (std::size_t i = 0; !moved && i < clean.deck.half_ns.size(); ++i)
        moved = std::abs(static_cast<double>(clicked.deck.half_ns[i]) - clean.deck.half_ns[i]) > 30000;
    EXPECT_TRUE(moved) << "some clicks make edges of their own, or move one far";

    deck_settings hiss;
    hiss.hiss_db = 20;
    hiss.hum = true;
    // As with the quiet tape, the count of halves is what must stay the same.
    EXPECT_EQ(play(hiss).deck.half_ns.size(), clean.deck.half_ns.size()) << "20 dB of hiss and a hum move no edge away";
}

// --- recordings

std::string write_wav(const scratch_dir& dir, const char* name, int format, int rate, int channels,
                      const std::vector<float>& frames)
{
    const std::string path = dir.file(name);
    // Zeroed first, so the fields not set below hold no leftovers when libsndfile reads the
    // structure.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // The handle is null on failure, so the error is asked for with a null handle. The path is
    // returned even then, and the test goes on with a failure recorded.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f != nullptr) {
        // The samples are interleaved and this call counts frames, not samples: 6 floats in 3
        // channels are 2 frames. Closing the file completes it, so it must come before anyone
        // reads the path.
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(channels)));
        sf_close(f);
    }
    return path;
}

// A silence longer than a half's 32 bits of ns (4.29 s) plays for as long as it lasts,
// the level kept across it: no edge in it, and the waves after it as those before.
TEST(TapeInput, ALongSilencePlaysForItsLength)
{
    const double rate = 8000;
    std::vector<float> sound;
    // Two samples high, then two low, make a period of 4 samples, 2 kHz at 8000 Hz. The 160
    // samples hold 40 periods.
    auto burst = [&] { // 20 ms of 2 kHz
        for (int i = 0; i < 160; ++i)
            sound.push_back(i / 2 % 2 ? -0.5f : 0.5f);
    };
    burst();
    // 10 s is more than twice what one 32-bit half can hold, so the silence cannot fit in a single
    // one.
    sound.resize(sound.size() + static_cast<std::size_t>(10 * rate), 0.0f);
    burst();
    const double seconds = static_cast<double>(sound.size()) / rate;
    tape_deck deck;
    deck_sound s;
    // Begin, play, end, in that order: the sound fills the deck's halves, and the deck is played
    // back after the end.
    deck_sound_begin(s, deck, rate, deck_settings{});
    deck_sound_play(s, sound.data(), sound.size());
    deck_sound_end(s);
    std::size_t rises_before = 0, rises_in_silence = 0, rises_after = 0;
    // A half of the 2 kHz wave lasts 250 us, five of these steps. The 20 s limit below stops the
    // loop if the deck does not end by itself.
    const std::uint64_t step_ns = 50000;
    for (std::uint64_t at = 0; !deck.ended && at < 20 * 1000000000ull; at += step_ns) {
        const deck_transitions t = deck_play(deck, step_ns, true);
        // The start of the step decides where a rise is counted. The sound lasts 10.04 s, so the
        // bounds are 0.1 s and 9.94 s, each 80 ms away from the 20 ms burst on its side.
        const double now = static_cast<double>(at) / 1e9;
        (now < 0.1 ? rises_before : now < seconds - 0.1 ? rises_in_silence : rises_after) += t.rose;
    }
    EXPECT_TRUE(deck.ended);
    EXPECT_NEAR(deck_tape_seconds(deck), seconds, 1e-3);
    EXPECT_EQ(rises_in_silence, 0u);
    EXPECT_NEAR(static_cast<double>(rises_after), static_cast<double>(rises_before), 1);
    EXPECT_GT(rises_before, 30u);
}

// Reads an already open recording until a read gives 0; the caller closes it. Pieces of 100 make a
// longer recording take several reads, and just the n samples delivered are appended, as the last
// piece may be partly filled.
std::vector<float> read_all(recording& r)
{
    std::vector<float> out, piece(100);
    for (std::size_t n; (n = recording_read(r, piece.data(), piece.size())) > 0;)
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

TEST(Recording, ReadsEveryKindOfWav)
{
    scratch_dir dir;
    std::vector<float> ramp;
    // Five sawtooth ramps from -0.9 to 0.891, short of full scale so that integer formats need not
    // clip.
    for (int i = 0; i < 1000; ++i)
        ramp.push_back(static_cast<float>((i % 200) / 100.0 - 1.0) * 0.9f);
    struct kind {
        const char* name;
        int format;
        double step; // the format's resolution
    };
    // For 24 and 32 bits the figure is wider than the format's own step, which for 24 bits is
    // about 1.2e-7. The tolerance checked at the end is twice the figure, so 1/64 for 8 bits.
    for (const kind k : {kind{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0 / 128},
                         kind{"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
                         kind{"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1e-6},
                         kind{"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1e-6},
                         kind{"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1e-7},
                         kind{"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1.0 / 32768}}) {
        SCOPED_TRACE(k.name);
        recording r;
        std::string why;
        ASSERT_TRUE(recording_open(r, write_wav(dir, k.name, k.format, 44100, 1, ramp), recording_mix, why))
            << why;
        EXPECT_EQ(r.rate, 44100);
        EXPECT_TRUE(r.short_by.empty());
        const std::vector<float> got = read_all(r);
        // Closed before the assertion, which leaves the test at once when it fails.
        recording_close(r);
        ASSERT_EQ(got.size(), ramp.size()) << "a mono recording's mix is its one channel";
        double worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(got[i]) - ramp[i]));
        EXPECT_LE(worst, k.step * 2);
    }
}

TEST(Recording, OneChannelOrTheMix)
{
    scratch_dir dir;
    // Two frames, interleaved: left holds 0.5 and 0.1, right holds -0.25 and 0.3.
    const std::string stereo = write_wav(dir, "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, {0.5f, -0.25f, 0.1f, 0.3f});
    const std::string three =
        write_wav(dir, "three.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 3, {0.5f, -0.25f, 0.2f, 0.1f, 0.3f, -0.7f});
    // A plain number picks a channel counted from 0, so 2 is the third. The mix is the mean of the
    // channels: for three, (0.5 - 0.25 + 0.2) / 3 = 0.15 and (0.1 + 0.3 - 0.7) / 3 = -0.1.
    for (const auto& [path, channel, first, second] : {std::tuple{stereo, recording_left, 0.5f, 0.1f},
                                                       std::tuple{stereo, recording_right, -0.25f, 0.3f},
                                                       std::tuple{stereo, recording_mix, 0.125f, 0.2f},
                                                       std::tuple{three, 2, 0.2f, -0.7f},
                                                       std::tuple{three, recording_mix, 0.15f, -0.1f}}) {
        recording r;
        std::string why;
        ASSERT_TRUE(recording_open(r, path, channel, why)) << why;
        const std::vector<float> got = read_all(r);
        recording_close(r);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FLOAT_EQ(got[0], first);
        EXPECT_FLOAT_EQ(got[1], second);
    }
}

TEST(Recording, SaysWhyItCannotPlayOne)
{
    scratch_dir dir;
    const std::vector<float> some(100, 0.1f);
    struct bad {
        std::string path;
        const char* why;
    };
    // Has the name of a WAV but none of its structure, so the name alone must not get it accepted.
    // Closing it writes the text out before it is opened as a recording.
    std::FILE* text = std::fopen(dir.file("text.wav").c_str(), "wb");
    std::fputs("this is no recording at all, only text that is long enough\n", text);
    std::fclose(text);
    // The list is built in full before the first pass, so every file that should exist is there by
    // then; missing.wav is not written. The rates lie 1 Hz outside each end of the range.
    for (const bad& b : {bad{write_wav(dir, "aiff.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1, some), "not a WAV file"},
                         bad{dir.file("text.wav"), "not a WAV file"},
                         bad{write_wav(dir, "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}), "no audio in it"},
                         bad{write_wav(dir, "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 7999, 1, some),
                             "a rate of 7999 Hz: it plays 8000 to 192000 Hz"},
                         bad{write_wav(dir, "fast.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 192001, 1, some),
                             "a rate of 192001 Hz: it plays 8000 to 192000 Hz"},
                         bad{dir.file("missing.wav"), "No such file or directory"}}) {
        recording r;
        std::string why;
        EXPECT_FALSE(recording_open(r, b.path, recording_left, why)) << b.path;
        // The reason may have other words around it, so a substring is enough here, whereas the
        // channel messages below must match exactly.
        EXPECT_NE(why.find(b.why), std::string::npos) << b.path << ": " << why;
    }
    // A channel it does not have.
    for (const auto& [channels, channel, said] :
         {std::tuple{1, recording_right, "it has 1 channel, and no channel 2: --channel takes 1, left or mix"},
          std::tuple{2, 2, "it has 2 channels, and no channel 3: --channel takes 1, 2, left, right or mix"},
          std::tuple{3, 3, "it has 3 channels, and no channel 4: --channel takes 1 to 3 or mix"}}) {
        // 100 frames whatever the number of channels, so the channel is the one thing wrong with
        // the file.
        const std::vector<float> frames(static_cast<std::size_t>(channels) * 100, 0.1f);
        recording r;
        std::string why;
        // Channels are asked for from 0 but named from 1 in the message: 2 on a stereo file is
        // reported as channel 3.
        EXPECT_FALSE(recording_open(r, write_wav(dir, "few.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, channels, frames),
                                    channel, why));
        EXPECT_EQ(why, said);
    }
    // Both ends of the range are themselves accepted.
    for (const int rate : {8000, 192000}) {
        recording r;
        std::string why;
        EXPECT_TRUE(recording_open(r, write_wav(dir, "edge.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, some),
                                   recording_left, why))
            << rate << ": " << why;
        recording_close(r);
    }
}

// A header that claims more audio than the file holds: what there is, and how much is missing.
TEST(Recording, ACutShortFileIsReadAsFarAsItGoes)
{
    scratch_dir dir;
    const std::string path = write_wav(dir, "cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, std::vector<float>(10000, 0.2f));
    // Keeps the 44 bytes of header and 5000 bytes of audio. The header is untouched and still
    // claims 10000 samples of 2 bytes, 20000 bytes.
    ASSERT_EQ(truncate(path.c_str(), 44 + 5000), 0);
    recording r;
    std::string why;
    ASSERT_TRUE(recording_open(r, path, recording_left, why)) << why;
    EXPECT_EQ(r.short_by, "its header claims 20000 bytes of audio, the file holds 5000");
    // 5000 bytes at 2 bytes a sample. A short file still opens, with the shortfall told in
    // short_by and not as an error.
    EXPECT_EQ(read_all(r).size(), 2500u);
    recording_close(r);
}

} // namespace
