#include "audio/level_follower.h"

#include <algorithm>
#include <cmath>

#include "audio/peak.h"

void level_follower_start(level_follower& f, double rate)
{
    f = level_follower{};
    f.piece = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(level_piece_s * rate)));
    f.keep = std::exp(-static_cast<double>(f.piece) / rate / level_fall_s);
}

void level_follower_take(level_follower& f, float* samples, std::size_t n)
{
    for (std::size_t start = 0; start < n; start += f.piece) {
        const std::size_t length = std::min(f.piece, n - start);
        float* x = samples + start;
        f.level = std::max(static_cast<double>(loudest(x, length)), f.level * f.keep);
        const double want = f.level > 0 ? std::clamp(level_wanted / f.level, 1.0, level_most_gain) : level_most_gain;
        // Down at once (a tape's leader after a silence is not blown up); up from the last
        // piece's gain to this one's, sample by sample.
        if (want < f.gain || f.gain == 0) // down, or the first piece: at once
            f.gain = want;
        if (want == 1 && f.gain == 1)
            continue; // a tape at its level, as it is
        const float from = static_cast<float>(f.gain), step = static_cast<float>((want - f.gain) / static_cast<double>(length));
        for (std::size_t i = 0; i < length; ++i)
            x[i] *= from + step * static_cast<float>(i + 1);
        f.gain = want;
    }
}
