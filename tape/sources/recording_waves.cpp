#include "tape/sources/recording_waves.h"

#include <algorithm>
#include <cmath>

namespace {

// A half this short, against a short wave as the deck plays it now, is flicker (a click,
// hiss on an edge) when the halves either side of it, joined across it, make no more
// than a long half: the two changes that made it cancel.
constexpr double flicker = 0.3;
constexpr double flicker_join = 1.3;
// Half-waves that can be a tape's, and waves a tape can hold at any speed a deck plays
// at (a quarter off either way), fast and slow format.
constexpr double half_low = 120e-6, half_high = 700e-6;
constexpr double wave_low = 230e-6, wave_high = 1400e-6;
// A half-wave this much longer than both its neighbours is the half that varies.
constexpr double long_half = 1.35;
constexpr int polarity_margin = 16;             // votes more for one polarity: it is found
constexpr int plain_halves = 8;                 // halves in a row of a tape's before one votes
constexpr std::size_t polarity_edges = 1 << 17; // held at most, then rising by default
constexpr std::size_t acquire_run = 32;         // tape waves in a row: the signal is there,
constexpr std::size_t acquire_fitting = 30;     // when this many are of a tape's lengths
constexpr double fit = 0.1;                     // how near a tape's length, against a short wave
// The speeds a deck plays at, against the nominal: slower or faster is no tape.
constexpr double slowest = 0.75, fastest = 1.35;
constexpr int leave_run = 8;     // no tape waves in a row: the signal is gone,
constexpr int recent_waves = 64; // and so it is when half of these are of no tape's lengths
constexpr double track = 1.0 / 16; // how fast the speed is followed
// Two waves read as opposite swaps from their first and from their middle edges: by how
// much better (against a short wave) the halves of the first-edge reading fit a tape's
// than the middle-edge one's. Measured on white noise from 0 to 7 dB SNR: the middle-edge
// reading is taken below -0.13, where it was mostly the right one; either was right
// every time only beyond the margins here; at 6 dB and above every pair's first-edge
// reading fit better by 0.09 or more, and was right.
constexpr double swap_take_middle = -0.13, swap_middle_sure = -0.25, swap_first_sure = 0.08;

// The noise figure (wave_reader::noise), followed over this many waves of a repeated
// pattern, each difference clipped at this much of the gap between short and long: a
// timing that damage moved is one wave, not the noise. Measured against that gap on
// ludo-titl.tap: up to 0.023 under 7 to 9 all-pass sections and no noise, 0.049 and up
// with hiss at 8 dB SNR and below (0.08 at 6 dB, 0.12 at 3 dB, the median). Above the
// gate, a wave nearer the line than `near` times the figure may be either: at 3 and 2 dB
// the waves of the bytes whose parity two wrong waves passed lay within 1.5 of it.
constexpr double noise_track = 1.0 / 64, noise_clip = 0.3;
constexpr double noise_gate = 0.04, near = 1.5;

// A wave the length of a tape's own at this speed: short, fast long, or slow long.
bool fits(double length, double short_wave)
{
    const double x = length / short_wave;
    return std::fabs(x - 1) < fit || std::fabs(x - 1.5) < fit || std::fabs(x - 2) < fit;
}

double threshold(const wave_reader& r)
{
    return (r.short_wave + r.long_wave) / 2;
}

void put(wave_reader& r, recording_wave w, bool one, std::vector<recording_wave>& out)
{
    w.one = one;
    out.push_back(w);
    ++r.waves;
}

// The noise figure follows the waves of a repeated pattern, those 13 waves (a byte's
// frame) after waves of the same kinds for three frames; between such stretches it
// keeps the last one's.
void follow_noise(wave_reader& r, double length, bool one)
{
    constexpr unsigned frame = 13;
    const bool same = ((r.kinds >> (frame - 1)) & 1) == one;
    r.repeating = same ? r.repeating + 1 : 0;
    const double before = r.last_lengths[(r.timed_waves - frame) % 16];
    if (r.timed_waves >= frame && r.repeating > static_cast<int>(3 * frame)) {
        const double d = std::min(std::fabs(length - before), noise_clip * (r.long_wave - r.short_wave));
        r.noise += noise_track * (d - r.noise);
    }
    r.last_lengths[r.timed_waves % 16] = length;
    ++r.timed_waves;
    r.kinds = r.kinds << 1 | one;
}

// A wave of the signal: read, and the tracking follows it.
void put_tracked(wave_reader& r, recording_wave w, std::vector<recording_wave>& out)
{
    const double length = w.length;
    const double t = threshold(r);
    const bool one = length < t;
    const double spread = r.noise;
    w.noisy = spread > noise_gate * (r.long_wave - r.short_wave);
    if (w.noisy && std::fabs(length - t) < near * spread)
        w.uncertain = true;
    if (one) {
        r.short_wave += track * (length - r.short_wave);
        r.short_wave = std::clamp(r.short_wave, nominal_short_wave / fastest, nominal_short_wave / slowest);
        r.short_sum += length;
        ++r.short_count;
    } else if (length < 2.6 * r.short_wave) {
        r.long_wave += track * (length - r.long_wave);
    }
    r.long_wave = std::clamp(r.long_wave, 1.3 * r.short_wave, 2.3 * r.short_wave);
    put(r, w, one, out);
}

// The start of a signal, when the run that may show it is a tape's: its speed from the
// run, its waves read. Noise that a flicker's removal shaped is no tape.
bool acquire(wave_reader& r, std::vector<recording_wave>& out)
{
    std::vector<double> lengths;
    for (const recording_wave& w : r.candidates)
        lengths.push_back(w.length);
    // Most of a tape is 1s (lead-in, stop bits, the gap): a quarter in is a short wave.
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 4, lengths.end());
    const double quarter = lengths[lengths.size() / 4];
    // The short waves' mean: one wave's jitter (a low rate, hiss) does not move it.
    double sum = 0;
    int shorts = 0;
    for (const double l : lengths)
        if (l < 1.25 * quarter) {
            sum += l;
            ++shorts;
        }
    const double short_wave = sum / shorts;
    std::size_t fitting = 0;
    for (const recording_wave& w : r.candidates)
        fitting += fits(w.length, short_wave);
    if (fitting < acquire_fitting || short_wave < nominal_short_wave / fastest ||
        short_wave > nominal_short_wave / slowest)
        return false;
    r.short_wave = short_wave;
    r.long_wave = 1.5 * r.short_wave;
    r.noise = 0;
    r.repeating = 0;
    r.fitting_recent = 0;
    r.recent = 0;
    r.in_signal = r.signal_found = true;
    r.odd_run = 0;
    r.silence_said = false;
    for (const recording_wave& w : r.candidates)
        put_tracked(r, w, out);
    r.candidates.clear();
    return true;
}

// One whole wave, its fragments joined: a tape wave, a silence, or noise.
void finish_wave(wave_reader& r, const recording_wave& w, std::vector<recording_wave>& out)
{
    const double length = w.length;
    if (!r.in_signal) {
        if (length >= wave_low && length <= wave_high) {
            r.candidates.push_back(w);
            if (r.candidates.size() >= acquire_run && !acquire(r, out))
                r.candidates.erase(r.candidates.begin());
        } else {
            r.candidates.clear();
        }
        return;
    }
    // A signal whose waves stop looking like a tape's is gone: noise, or another sound.
    r.fitting_recent += fits(length, r.short_wave);
    if (++r.recent == recent_waves) {
        const bool gone = r.fitting_recent < recent_waves / 2;
        r.recent = r.fitting_recent = 0;
        if (gone) {
            r.in_signal = false;
            r.candidates.clear();
            if (!r.silence_said)
                put(r, w, false, out);
            r.silence_said = true;
            return;
        }
    }
    if (length >= 0.55 * r.short_wave && length <= 2.6 * r.short_wave) {
        r.odd_run = 0;
        r.silence_said = false;
        put_tracked(r, w, out);
        return;
    }
    // A silence (or noise) in the signal reads as one long wave, as the Oric times it.
    if (!r.silence_said)
        put(r, w, false, out);
    r.silence_said = true;
    if (++r.odd_run >= leave_run) {
        r.in_signal = false;
        r.candidates.clear();
    }
}

// A wave as its edges give it. One too short to be one is the rest of the wave before.
void take_wave(wave_reader& r, const recording_wave& w, std::vector<recording_wave>& out)
{
    const double s = r.short_wave;
    if (r.in_part && r.in_signal && w.length < 0.55 * s && r.part.length + w.length <= 2.6 * s) {
        r.part.length += w.length;
        r.part.uncertain |= w.uncertain;
        return;
    }
    if (r.in_part)
        finish_wave(r, r.part, out);
    r.part = w;
    r.in_part = true;
}

bool rises(const wave_reader& r, std::size_t i)
{
    return r.first_rises == (i % 2 == 0);
}

// How far the edges from e[0] on (five of them: two waves) lie from where a tape's two
// waves, `one_a` then `one_b`, would put them: the spread of their offsets, each
// half's excess added up. One edge moved by d spreads them by d.
double misfit(const wave_reader& r, const double* e, bool one_a, bool one_b)
{
    const double* ideal[4] = {&r.halves[one_a][0], &r.halves[one_a][1], &r.halves[one_b][0], &r.halves[one_b][1]};
    double offset = 0, low = 0, high = 0;
    for (int k = 0; k < 4; ++k) {
        offset += e[k + 1] - e[k] - *ideal[k];
        low = std::min(low, offset);
        high = std::max(high, offset);
    }
    return high - low;
}

// The wave from e[0] to e[2], timed from both its first and its middle edges (e[1] to
// e[3]). When these read it opposite ways and so they do the wave after it, opposite
// again, one edge between them moved: the pair is read the way whose halves fit better,
// and is uncertain when neither fits clearly better. Else the mean of both timings,
// unless one of them was moved by damage.
recording_wave timed_both(wave_reader& r, const double* e, bool both, bool pair_ahead)
{
    recording_wave w;
    w.seconds = e[0];
    w.length = e[2] - e[0];
    if (r.paired) {
        w.length = r.paired_length;
        w.uncertain = r.paired_uncertain;
        r.paired = false;
        return w;
    }
    if (!both)
        return w;
    const double from_middle = e[3] - e[1];
    const double t = threshold(r);
    if (pair_ahead) {
        const double next = e[4] - e[2], next_from_middle = e[5] - e[3];
        const bool first = w.length < t, middle = from_middle < t;
        if (first != middle && (next < t) != (next_from_middle < t) && first != (next < t)) {
            const double by = (misfit(r, e, middle, !middle) - misfit(r, e, first, !first)) / r.short_wave;
            const bool take_middle = by < swap_take_middle;
            w.length = take_middle ? from_middle : w.length;
            w.uncertain = r.paired_uncertain = by >= swap_middle_sure && by < swap_first_sure;
            r.paired_length = take_middle ? next_from_middle : next;
            r.paired = true;
            return w;
        }
    }
    if (from_middle > w.length * 0.8 && from_middle < w.length * 1.25)
        w.length = (w.length + from_middle) / 2;
    // The halves followed from the signal's waves that are plainly one or the other.
    const bool one = w.length < t;
    if (r.in_signal && w.length >= 0.55 * r.short_wave && w.length <= 2.6 * r.short_wave) {
        r.halves[one][0] += track * (e[1] - e[0] - r.halves[one][0]);
        r.halves[one][1] += track * (e[2] - e[1] - r.halves[one][1]);
    }
    return w;
}

// The noise is followed from the first edges' timing alone: a repeated pattern repeats
// it under phase distortion, where the choice between the two timings above may change
// from one byte to the next.
recording_wave timed(wave_reader& r, const double* e, bool both, bool pair_ahead)
{
    const recording_wave w = timed_both(r, e, both, pair_ahead);
    if (r.in_signal)
        follow_noise(r, e[2] - e[0], w.length < threshold(r));
    return w;
}

// The waves the edges held make, from an edge of the polarity's kind. Two edges beyond
// a wave are kept until they come, for the pair it may begin.
void make_waves(wave_reader& r, std::vector<recording_wave>& out, bool ending)
{
    const bool start_rises = r.polarity != wave_polarity::falling;
    std::size_t i = 0;
    const std::size_t n = r.edges.size();
    if (i < n && rises(r, i) != start_rises)
        ++i;
    for (; i + 5 < n || (ending && i + 2 < n); i += 2)
        take_wave(r, timed(r, &r.edges[i], i + 3 < n, i + 5 < n), out);
    // Keep the edge that begins the next wave, and the ones after it.
    const bool first = i < n ? rises(r, i) : r.next_rises;
    if (i >= n)
        i = n;
    r.edges.erase(r.edges.begin(), r.edges.begin() + static_cast<std::ptrdiff_t>(i));
    r.first_rises = first;
}

// Until the polarity is known the edges are held; a long half flanked by short ones,
// in a run of a tape's halves, tells which edge begins a wave.
void vote(wave_reader& r)
{
    const std::size_t n = r.edges.size();
    if (n < plain_halves + 1)
        return;
    for (std::size_t k = n - plain_halves; k < n; ++k) {
        const double h = r.edges[k] - r.edges[k - 1];
        if (h < half_low || h > half_high)
            return;
    }
    const double a = r.edges[n - 3] - r.edges[n - 4], b = r.edges[n - 2] - r.edges[n - 3],
                 c = r.edges[n - 1] - r.edges[n - 2];
    if (b > long_half * a && b > long_half * c) {
        // The varying half begins at edge n-3: the wave began at the edge before it.
        if (rises(r, n - 3))
            ++r.votes_falling;
        else
            ++r.votes_rising;
    }
    if (r.votes_rising - r.votes_falling >= polarity_margin)
        r.polarity = wave_polarity::rising;
    else if (r.votes_falling - r.votes_rising >= polarity_margin)
        r.polarity = wave_polarity::falling;
}

void push_edge(wave_reader& r, double t, std::vector<recording_wave>& out)
{
    if (r.edges.empty())
        r.first_rises = r.next_rises;
    r.edges.push_back(t);
    r.next_rises = !r.next_rises;
    if (r.polarity == wave_polarity::unknown) {
        vote(r);
        if (r.polarity == wave_polarity::unknown && r.edges.size() < polarity_edges)
            return;
        if (r.polarity == wave_polarity::unknown)
            r.polarity = wave_polarity::rising;
    }
    if (r.edges.size() >= 64)
        make_waves(r, out, false);
}

} // namespace

void wave_reader_start(wave_reader& r)
{
    r = wave_reader{};
}

void wave_reader_take(wave_reader& r, const double* changes, std::size_t n, std::vector<recording_wave>& out)
{
    for (std::size_t i = 0; i < n; ++i) {
        r.queue[r.queued++] = changes[i];
        if (r.queued < 4)
            continue;
        // A half too short to be one, whose neighbours joined across it make one: flicker.
        const double half = r.queue[2] - r.queue[1], joined = r.queue[3] - r.queue[0];
        if (half < flicker * r.short_wave && joined <= flicker_join * r.short_wave) {
            r.queue[1] = r.queue[3];
            r.queued = 2; // both gone: the edges kept still alternate
            continue;
        }
        push_edge(r, r.queue[0], out);
        r.queue[0] = r.queue[1];
        r.queue[1] = r.queue[2];
        r.queue[2] = r.queue[3];
        r.queued = 3;
    }
}

void wave_reader_end(wave_reader& r, std::vector<recording_wave>& out)
{
    for (int i = 0; i < r.queued; ++i)
        push_edge(r, r.queue[i], out);
    r.queued = 0;
    if (r.polarity == wave_polarity::unknown)
        r.polarity = r.votes_falling > r.votes_rising ? wave_polarity::falling : wave_polarity::rising;
    make_waves(r, out, true);
    if (r.in_part)
        finish_wave(r, r.part, out);
    r.in_part = false;
}

double wave_reader_speed(const wave_reader& r)
{
    if (r.short_count == 0)
        return 1;
    return nominal_short_wave / (r.short_sum / static_cast<double>(r.short_count));
}
