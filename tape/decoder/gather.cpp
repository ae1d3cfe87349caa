#include "tape/decoder/gather.h"

#include <algorithm>
#include <iterator>

namespace decoder {

namespace {

bool inside(std::uint64_t bit, const found_file& f) { return bit >= f.first_bit && bit <= f.last_bit; }

// Each run of malformed pulses belongs to the files it lies in and, for what lies
// outside them, to the stretch between files (split by its image bits, as a run is
// dense); what lies outside is listed, the runs of one stretch together.
std::vector<stray> place_pulses(tape_report& report, const std::vector<pulse_run>& pulse_runs)
{
    std::vector<stray> pulse_strays;
    std::size_t file = 0;
    std::size_t open = 0; // the latest outside stretch, still joinable, plus one
    auto outside = [&](std::uint64_t first, std::uint64_t last, std::uint64_t count) {
        if (count == 0)
            return;
        report.damage_outside_files += count;
        if (open != 0 && static_cast<double>(first - pulse_strays[open - 1].end_bit) <= report.clock.per_second) {
            pulse_strays[open - 1].end_bit = last;
            pulse_strays[open - 1].pulses += count;
            return;
        }
        stray s{stray::malformed, first, last};
        s.pulses = count;
        pulse_strays.push_back(s);
        open = pulse_strays.size();
    };
    for (const pulse_run& r : pulse_runs) {
        while (file < report.files.size() && report.files[file].last_bit < r.first)
            ++file;
        std::uint64_t from = r.first, left = r.count;
        const double per_bit = static_cast<double>(r.count) / static_cast<double>(r.last - r.first + 1);
        for (std::size_t k = file; k < report.files.size() && report.files[k].first_bit <= r.last && left > 0; ++k) {
            found_file& f = report.files[k];
            if (f.first_bit > from) {
                const std::uint64_t n = std::min<std::uint64_t>(
                    left, static_cast<std::uint64_t>(per_bit * static_cast<double>(f.first_bit - from) + 0.5));
                outside(from, f.first_bit - 1, n);
                left -= n;
                from = f.first_bit;
            }
            const std::uint64_t to = std::min(f.last_bit, r.last);
            const std::uint64_t n =
                to == r.last ? left
                             : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(
                                                                 per_bit * static_cast<double>(to - from + 1) + 0.5));
            f.malformed_pulses += n;
            left -= n;
            from = to + 1;
            open = 0;
        }
        if (left > 0)
            outside(std::max(from, r.first), r.last, left);
    }
    return pulse_strays;
}

} // namespace

tape_report gather_report(std::vector<found_file> fast, std::vector<found_file> slow, std::vector<stray> strays,
                          const std::vector<pulse_run>& malformed, std::uint64_t end, const source_clock& clock)
{
    tape_report report;
    report.image_bits = end;
    report.clock = clock;
    std::vector<found_file> all = std::move(fast);
    all.insert(all.end(), std::make_move_iterator(slow.begin()), std::make_move_iterator(slow.end()));
    std::stable_sort(all.begin(), all.end(),
                     [](const found_file& a, const found_file& b) { return a.first_bit < b.first_bit; });
    // Where the two readings overlap, the file that starts first is the real one.
    // One reading's files follow each other, though the marks of slow bits may make the
    // next one's start touch the end of the one before.
    for (found_file& f : all) {
        if (!report.files.empty() && f.first_bit <= report.files.back().last_bit) {
            found_file& before = report.files.back();
            if (before.format != f.format || f.first_bit <= before.first_bit)
                continue;
            before.last_bit = f.first_bit - 1;
        }
        report.files.push_back(std::move(f));
    }
    std::vector<stray> pulse_strays = place_pulses(report, malformed);

    // Tape time: a slow long wave may last longer than its positions (an image's do).
    auto seconds = [&](std::uint64_t image_bit, std::uint64_t longs, bool slow_mark) {
        std::uint64_t extra = 0;
        for (const found_file& f : report.files) {
            if (f.format != tape_format::slow || f.first_bit > image_bit)
                continue;
            if (slow_mark && inside(image_bit, f))
                extra += longs >= f.first_longs ? longs - f.first_longs : 0;
            else if (f.last_bit <= image_bit)
                extra += f.last_longs - f.first_longs;
        }
        return (static_cast<double>(image_bit) + static_cast<double>(extra) * clock.long_stretch) / clock.per_second;
    };
    for (found_file& f : report.files) {
        const bool slow_file = f.format == tape_format::slow;
        f.seconds = seconds(f.first_bit, f.first_longs, slow_file);
        f.sync_seconds = seconds(f.sync_bit, f.sync_longs, slow_file);
        for (damage& d : f.damages)
            d.seconds = seconds(d.image_bit, d.slow_longs, slow_file);
    }
    std::stable_sort(strays.begin(), strays.end(),
                     [](const stray& a, const stray& b) { return a.image_bit < b.image_bit; });
    // What lies within a file, or within a longer run of bytes of the other format,
    // is that signal read in the wrong format; so are a few bytes right beside a file of
    // the other format (its first and last waves, read as the other format's bits).
    const double beside = 400 * clock.per_image_bit(); // about two slow bytes
    std::vector<stray> kept;
    std::size_t file = 0;
    for (const stray& s : strays) {
        while (file < report.files.size() && report.files[file].last_bit < s.image_bit)
            ++file;
        if (file < report.files.size() && s.end_bit >= report.files[file].first_bit)
            continue;
        if (s.kind == stray::bytes) {
            const found_file* before = file > 0 ? &report.files[file - 1] : nullptr;
            const found_file* after = file < report.files.size() ? &report.files[file] : nullptr;
            if ((before != nullptr && before->format != s.format &&
                 static_cast<double>(s.image_bit - before->last_bit) <= beside) ||
                (after != nullptr && after->format != s.format &&
                 static_cast<double>(after->first_bit - s.end_bit) <= beside))
                continue;
        }
        kept.push_back(s);
    }
    std::vector<stray> fragments[2];
    for (const stray& s : kept)
        if (s.kind == stray::fragment)
            fragments[s.format == tape_format::slow].push_back(s);
    std::size_t next_fragment[2] = {0, 0};
    for (stray& s : kept) {
        if (s.kind != stray::fragment) {
            const int other = s.format == tape_format::fast;
            const std::vector<stray>& f = fragments[other];
            std::size_t& j = next_fragment[other];
            while (j < f.size() && f[j].end_bit < s.image_bit)
                ++j;
            if (j < f.size() && f[j].image_bit <= s.end_bit)
                continue;
        }
        s.seconds = seconds(s.image_bit, s.slow_longs, false);
        report.stray_bytes += s.bytes_found;
        report.strays.push_back(s);
    }
    for (stray& s : pulse_strays)
        s.seconds = seconds(s.image_bit, 0, false);
    const std::size_t framed = report.strays.size();
    report.strays.insert(report.strays.end(), pulse_strays.begin(), pulse_strays.end());
    std::inplace_merge(report.strays.begin(), report.strays.begin() + static_cast<long>(framed), report.strays.end(),
                       [](const stray& a, const stray& b) { return a.image_bit < b.image_bit; });
    report.tape_seconds = seconds(report.image_bits, 0, false);
    return report;
}

} // namespace decoder
