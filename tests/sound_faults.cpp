#include "sound_faults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double nominal = 0.5;
constexpr double edge_s = 40e-6; // a line-out's edge: a raised cosine over this

double from_db(double db)
{
    return std::pow(10.0, db / 20.0);
}

void insert(sound_tape& t, double at, const std::vector<float>& sound)
{
    const std::size_t i = std::min(t.samples.size(), static_cast<std::size_t>(at * t.rate));
    t.samples.insert(t.samples.begin() + static_cast<std::ptrdiff_t>(i), sound.begin(), sound.end());
    const double moved = static_cast<double>(sound.size()) / t.rate;
    for (double& w : t.wave_start)
        if (w >= at)
            w += moved;
}

} // namespace

sound_tape play_tape(const std::vector<tap_file>& files, tape_format format, double rate, sound_speed speed)
{
    sound_tape t;
    t.rate = rate;
    t.waves = make_tape(files, format);
    // The levels' changes, in seconds: a 1 is high 208 us then low 208 us, a fast 0 high
    // 208 then low 416, a slow 0 high 416 then low 417.
    std::vector<double> edges{0};
    double now = 0;
    for (const std::uint8_t w : t.waves.waves) {
        t.wave_start.push_back(now);
        const bool slow_zero = !w && format == tape_format::slow;
        for (const double us : {slow_zero ? 416.0 : 208.0, w ? 208.0 : slow_zero ? 417.0 : 416.0}) {
            const double s = 1 + speed.error + speed.wow * std::sin(2 * pi * 0.9 * now);
            now += us * 1e-6 / s;
            edges.push_back(now);
        }
    }
    // Each sample the mean of the line-out at points across its time: a sound card's
    // filter against aliasing, roughly.
    constexpr int points = 8;
    const std::size_t n = static_cast<std::size_t>(now * rate) + 1;
    t.samples.resize(n);
    std::size_t e = 0; // edges[e] <= time < edges[e + 1]: level high when e is even
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int p = 0; p < points; ++p) {
            const double time = (static_cast<double>(i) + (p + 0.5) / points) / rate;
            while (e + 1 < edges.size() && edges[e + 1] <= time)
                ++e;
            double v = e % 2 == 0 ? nominal : -nominal;
            // Near an edge, part of the way to the other level.
            for (const std::size_t k : {e, e + 1}) {
                if (k == 0 || k >= edges.size())
                    continue;
                const double from = time - edges[k] + edge_s / 2; // 0 to edge_s across the edge
                if (from <= 0 || from >= edge_s)
                    continue;
                const double before = k % 2 == 1 ? nominal : -nominal; // the level up to edge k
                const double part = 0.5 - 0.5 * std::cos(pi * from / edge_s);
                v = before + (-before - before) * part;
            }
            sum += v;
        }
        t.samples[i] = static_cast<float>(sum / points);
    }
    return t;
}

void add_hiss(sound_tape& t, double signal_to_noise_db, std::mt19937_64& rng)
{
    std::normal_distribution<double> noise(0, nominal / from_db(signal_to_noise_db));
    for (float& s : t.samples)
        s = static_cast<float>(s + noise(rng));
}

void add_hum(sound_tape& t, double db)
{
    for (std::size_t i = 0; i < t.samples.size(); ++i)
        t.samples[i] = static_cast<float>(t.samples[i] + nominal * from_db(db) * std::sin(2 * pi * 50 * static_cast<double>(i) / t.rate));
}

void add_mains_hum(sound_tape& t, double db)
{
    struct harmonic {
        int n;
        double amplitude, phase; // against the fundamental
    };
    constexpr harmonic hum[] = {{1, 1.0, 0}, {2, 0.5, 0.7}, {3, 0.3, 1.9}, {5, 0.15, 2.6}};
    double power = 0;
    for (const harmonic& h : hum)
        power += h.amplitude * h.amplitude / 2;
    // The signal's RMS is its level: a square wave's.
    const double scale = nominal * from_db(db) / std::sqrt(power);
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        const double time = static_cast<double>(i) / t.rate;
        double x = 0;
        for (const harmonic& h : hum)
            x += h.amplitude * std::sin(2 * pi * 50 * h.n * time + h.phase);
        t.samples[i] = static_cast<float>(t.samples[i] + scale * x);
    }
}

void add_all_pass(sound_tape& t, int sections, double hz)
{
    // y[n] = c x[n] + x[n-1] - c y[n-1]: a gain of 1 at every frequency, the phase from
    // 0 at DC through -90 degrees at hz to -180 at half the rate.
    const double w = std::tan(pi * hz / t.rate);
    const double c = (w - 1) / (w + 1);
    for (int k = 0; k < sections; ++k) {
        double x1 = 0, y1 = 0;
        for (float& s : t.samples) {
            const double y = c * s + x1 - c * y1;
            x1 = s;
            y1 = y;
            s = static_cast<float>(y);
        }
    }
}

void fade(sound_tape& t, double db)
{
    const double last = static_cast<double>(std::max<std::size_t>(t.samples.size(), 2) - 1);
    for (std::size_t i = 0; i < t.samples.size(); ++i)
        t.samples[i] = static_cast<float>(t.samples[i] * from_db(db * static_cast<double>(i) / last));
}

void add_bad_samples(sound_tape& t, std::size_t count, std::mt19937_64& rng)
{
    if (t.samples.empty())
        return;
    std::uniform_int_distribution<std::size_t> place(0, t.samples.size() - 1);
    constexpr float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
    for (std::size_t k = 0; k < count; ++k)
        t.samples[place(rng)] = bad[k % 3];
}

void add_clicks(sound_tape& t, double per_minute, std::mt19937_64& rng)
{
    std::exponential_distribution<double> gap(per_minute / 60);
    std::uniform_real_distribution<double> height(0.5, 2.0);
    const double length = static_cast<double>(t.samples.size()) / t.rate;
    for (double at = gap(rng); at < length; at += gap(rng)) {
        const double h = nominal * height(rng) * (rng() & 1 ? 1 : -1);
        const std::size_t from = static_cast<std::size_t>(at * t.rate);
        // A spike that dies away within a few tens of microseconds.
        for (std::size_t i = from; i < t.samples.size() && i < from + static_cast<std::size_t>(200e-6 * t.rate) + 1; ++i)
            t.samples[i] = static_cast<float>(t.samples[i] + h * std::exp(-(static_cast<double>(i - from) / t.rate) / 25e-6));
    }
}

void change_level(sound_tape& t, double db)
{
    for (float& s : t.samples)
        s = static_cast<float>(s * from_db(db));
}

void add_dropout(sound_tape& t, double at, double seconds, double depth_db)
{
    const std::size_t from = static_cast<std::size_t>(at * t.rate);
    const std::size_t to = std::min(t.samples.size(), static_cast<std::size_t>((at + seconds) * t.rate));
    for (std::size_t i = from; i < to; ++i)
        t.samples[i] = static_cast<float>(t.samples[i] * from_db(-depth_db));
}

void insert_glitches(sound_tape& t, double at, std::size_t pulses, double shortest, double longest, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> half(shortest, longest);
    std::vector<float> sound;
    for (std::size_t p = 0; p < 2 * pulses; ++p) {
        const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(half(rng) * t.rate));
        sound.insert(sound.end(), n, static_cast<float>(p % 2 == 0 ? nominal : -nominal));
    }
    insert(t, at, sound);
}

void insert_tone(sound_tape& t, double at, double seconds, double from_hz, double to_hz)
{
    std::vector<float> sound(static_cast<std::size_t>(seconds * t.rate));
    double phase = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double f = from_hz + (to_hz - from_hz) * static_cast<double>(i) / static_cast<double>(sound.size());
        phase += 2 * pi * f / t.rate;
        // A music track's tail: its tone and an octave above, at the tape's level.
        sound[i] = static_cast<float>(nominal * (0.8 * std::sin(phase) + 0.3 * std::sin(2 * phase)));
    }
    insert(t, at, sound);
}
