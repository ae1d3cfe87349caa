// The recording route's stages ahead of the model of the Oric's input (audio/high_pass.h,
// audio/level_follower.h), each on tones and levels whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/high_pass.h"
#include "audio/level_follower.h"
#include "audio/tape_input.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double rate = 44100;

std::vector<float> tone(double hz, double seconds, double amplitude = 0.5)
{
    std::vector<float> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2 * pi * hz * static_cast<double>(i) / rate));
    return s;
}

// Through the high-pass in pieces of odd sizes, as the route reads a recording.
std::vector<float> high_passed(const std::vector<float>& in)
{
    high_pass h;
    high_pass_start(h, rate);
    std::vector<float> out;
    for (std::size_t at = 0, piece = 1; at < in.size(); at += piece, piece = piece * 3 % 9001 + 1)
        high_pass_take(h, in.data() + at, std::min(piece, in.size() - at), out);
    high_pass_end(h, out);
    return out;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The figures its header names: the mains' lines cut, the tape's tones kept, and no
// phase turned (a tone's crossings stay where they were), one sample out for each in.
TEST(HighPass, CutsTheMainsKeepsTheTonesWhereTheyWere)
{
    struct line {
        double hz, least_db, most_db;
    };
    for (const line& l : {line{50, -99, -33}, line{60, -99, -30}, line{100, -99, -22}, line{250, -99, -7},
                          line{1200, -1.5, 1.5}, line{1600, -1.5, 1.5}, line{2400, -1.5, 1.5}, line{4800, -1.5, 1.5}}) {
        const std::vector<float> in = tone(l.hz, 1);
        const std::vector<float> out = high_passed(in);
        ASSERT_EQ(out.size(), in.size());
        const std::size_t from = in.size() / 4, to = in.size() * 3 / 4; // past the edges' silence
        const double db = 20 * std::log10(rms(out, from, to) / rms(in, from, to));
        EXPECT_GE(db, l.least_db) << l.hz << " Hz";
        EXPECT_LE(db, l.most_db) << l.hz << " Hz";
        if (l.hz < 1000)
            continue;
        // The upward crossings of the input and of the output, between samples: at the
        // same place, to a twentieth of a sample.
        auto crossings = [&](const std::vector<float>& x) {
            std::vector<double> at;
            for (std::size_t i = from; i < to; ++i)
                if (x[i - 1] < 0 && x[i] >= 0)
                    at.push_back(static_cast<double>(i) - x[i] / (x[i] - x[i - 1]));
            return at;
        };
        const std::vector<double> a = crossings(in), b = crossings(out);
        ASSERT_EQ(a.size(), b.size()) << l.hz << " Hz";
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 0.05) << l.hz << " Hz, crossing " << i;
    }
}

std::vector<float> followed(std::vector<float> s)
{
    level_follower f;
    level_follower_start(f, rate);
    for (std::size_t at = 0, piece = 100; at < s.size(); at += piece, piece = piece * 5 % 4099 + 1)
        level_follower_take(f, s.data() + at, std::min(piece, s.size() - at));
    return s;
}

double peak(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    float p = 0;
    for (std::size_t i = from; i < to; ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// A quiet tape at the level wanted; a tape at its level or louder as it is; the most
// gain; a dropout not followed.
TEST(LevelFollower, BringsAQuietTapeUpAndNothingElse)
{
    const std::size_t second = static_cast<std::size_t>(rate);
    for (const double db : {-20.0, -34.0}) {
        const std::vector<float> out = followed(tone(2400, 1, tape_nominal_amplitude * std::pow(10, db / 20)));
        EXPECT_NEAR(peak(out, second / 2, second), level_wanted, 0.01) << db << " dB";
    }
    for (const double amplitude : {tape_nominal_amplitude, 0.9}) {
        const std::vector<float> in = tone(2400, 1, amplitude), out = followed(in);
        EXPECT_EQ(out, in) << amplitude;
    }
    const std::vector<float> faint = followed(tone(2400, 1, 0.0001));
    EXPECT_NEAR(peak(faint, second / 2, second), 0.0001 * level_most_gain, 1e-4);
    // 30 ms 40 dB down in a quiet tape: the gain hardly moves, the dropout stays.
    std::vector<float> in = tone(2400, 1, level_wanted / 10);
    for (std::size_t i = second / 2; i < second / 2 + second * 3 / 100; ++i)
        in[i] *= 0.01f;
    const std::vector<float> out = followed(in);
    EXPECT_LT(peak(out, second / 2 + second / 100, second / 2 + second * 3 / 100), level_wanted * 0.01 * 1.2);
}

} // namespace
