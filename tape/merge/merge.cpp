#include "tape/merge/merge.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// A file of one pass, with its bytes' soundness.
struct member {
    std::size_t pass;
    const found_file* f;
    std::vector<bool> doubt;

    bool has(long file_byte) const { return file_byte >= 0 && static_cast<std::size_t>(file_byte) < doubt.size(); }
    std::uint8_t at(long file_byte) const
    {
        const tap_file& t = f->file;
        if (file_byte >= tap_data_offset(t))
            return t.data[static_cast<std::size_t>(file_byte - tap_data_offset(t))];
        if (file_byte >= tap_name_offset)
            return static_cast<std::uint8_t>(t.name[static_cast<std::size_t>(file_byte - tap_name_offset)]);
        return t.header[file_byte - tap_header_offset];
    }
};

using group = std::vector<member>;

// How much two files of different passes look like the same file: 0 when they do not.
// The format is no part of it: one file read in fast and in slow format is one file.
int likeness(const found_file& a, const found_file& b)
{
    int score = 0;
    if (a.file.name == b.file.name)
        score += 2;
    if (std::equal(a.file.header + 2, a.file.header + 8, b.file.header + 2))
        score += 2;
    return score;
}

// Adds one pass's files to the groups, matched in order: the alignment with the most
// likeness, files on either side that match nothing kept where they stand.
void add_pass(std::vector<group>& groups, std::size_t pass, const tape_report& report)
{
    const std::vector<found_file>& files = report.files;
    const std::size_t m = groups.size(), n = files.size();
    std::vector<std::vector<int>> best(m + 1, std::vector<int>(n + 1, 0));
    for (std::size_t i = 1; i <= m; ++i)
        for (std::size_t j = 1; j <= n; ++j) {
            const int s = likeness(*groups[i - 1].front().f, files[j - 1]);
            best[i][j] = std::max({best[i - 1][j], best[i][j - 1], s > 0 ? best[i - 1][j - 1] + s : 0});
        }
    // Walked back from the end, then put in tape order.
    std::vector<group> merged;
    std::size_t i = m, j = n;
    auto take_file = [&](std::size_t k) { merged.push_back({member{pass, &files[k], bytes_in_doubt(files[k])}}); };
    while (i > 0 || j > 0) {
        const int s = i > 0 && j > 0 ? likeness(*groups[i - 1].front().f, files[j - 1]) : 0;
        if (s > 0 && best[i][j] == best[i - 1][j - 1] + s) {
            --j;
            merged.push_back(std::move(groups[--i]));
            merged.back().push_back(member{pass, &files[j], bytes_in_doubt(files[j])});
        } else if (j > 0 && (i == 0 || best[i][j] == best[i][j - 1])) {
            take_file(--j);
        } else {
            merged.push_back(std::move(groups[--i]));
        }
    }
    std::reverse(merged.begin(), merged.end());
    groups = std::move(merged);
}

// The verdict on one byte of the merged file.
struct verdict {
    long file_byte = 0;
    std::uint8_t value = 0;
    enum { sound, mended, doubt } state = sound;
    merge_doubt::reason_t reason = merge_doubt::unsound;
    std::size_t from = 0; // mended: the pass
    std::size_t majority = 0, minority = 0; // outvoted: the sound passes for and against
};

// A value read sound, how many passes read it, and the first of them.
struct tally_entry {
    std::uint8_t value;
    std::size_t count;
    std::size_t first_pass;
};

// Only asked of a byte that some pass of the group has: the header's, the name's of
// passes whose names are as long as the base's, the data as far as the longest goes.
verdict vote(const group& g, const member& base, long file_byte)
{
    const std::size_t b = static_cast<std::size_t>(file_byte);
    std::vector<tally_entry> tally; // in the order met
    const member* first_holder = nullptr;
    for (const member& m : g) {
        if (!m.has(file_byte))
            continue;
        if (first_holder == nullptr)
            first_holder = &m;
        if (m.doubt[b])
            continue;
        const std::uint8_t v = m.at(file_byte);
        auto it = std::find_if(tally.begin(), tally.end(), [v](const tally_entry& t) { return t.value == v; });
        if (it == tally.end())
            tally.push_back({v, 1, m.pass});
        else
            ++it->count;
    }
    verdict out;
    out.file_byte = file_byte;
    if (tally.empty()) { // every pass that has it doubts it
        out.state = verdict::doubt;
        out.reason = merge_doubt::unsound;
        out.value = (base.has(file_byte) ? base : *first_holder).at(file_byte);
        return out;
    }
    // The value most passes read; of equals, the base pass's, else the first met.
    const bool base_sound = base.has(file_byte) && !base.doubt[b];
    const tally_entry* best = &tally.front();
    bool tie = false;
    for (const tally_entry& t : tally) {
        if (&t == best)
            continue;
        if (t.count > best->count) {
            best = &t;
            tie = false;
        } else if (t.count == best->count) {
            tie = true;
            if (base_sound && t.value == base.at(file_byte))
                best = &t;
        }
    }
    out.value = best->value;
    if (tie) {
        out.state = verdict::doubt;
        out.reason = merge_doubt::tie;
    } else if (tally.size() > 1) {
        // A sound reading overruled: the majority is likelier, but not sure.
        out.state = verdict::doubt;
        out.reason = merge_doubt::outvoted;
        out.majority = best->count;
        for (const tally_entry& t : tally)
            out.minority += &t == best ? 0 : t.count;
    } else if (!base_sound || base.at(file_byte) != out.value) {
        out.state = verdict::mended;
        out.from = best->first_pass;
    }
    return out;
}

merged_file merge_group(const group& g)
{
    // Laid out from the pass with the fewest bytes in doubt, the earliest of equals.
    const member* base = &g.front();
    std::size_t fewest = SIZE_MAX;
    for (const member& m : g) {
        const std::size_t n = static_cast<std::size_t>(std::count(m.doubt.begin(), m.doubt.end(), true));
        if (n < fewest) {
            fewest = n;
            base = &m;
        }
    }
    merged_file out;
    out.file = *base->f;
    out.base = base->pass;
    for (const member& m : g)
        out.passes.push_back(m.pass);
    out.file.damages.clear();
    tap_file& t = out.file.file;

    group alike;
    for (const member& m : g)
        if (m.f->file.name.size() == t.name.size())
            alike.push_back(m);

    // The header stands at the same place in every pass; the name and the data only
    // where the names are as long.
    std::vector<verdict> verdicts;
    for (long b = tap_header_offset; b < tap_name_offset; ++b)
        verdicts.push_back(vote(g, *base, b));
    for (long b = tap_name_offset; b < tap_name_offset + static_cast<long>(t.name.size()); ++b)
        verdicts.push_back(vote(alike, *base, b));
    for (std::size_t k = 0; k < sizeof t.header; ++k)
        t.header[k] = verdicts[k].value;
    for (std::size_t k = 0; k < t.name.size(); ++k)
        t.name[k] = static_cast<char>(verdicts[sizeof t.header + k].value);

    // The data runs as far as any pass has it, and no further than a sound header says.
    const long data_offset = tap_data_offset(t);
    std::size_t length = 0;
    for (const member& m : alike)
        length = std::max(length, m.f->file.data.size());
    bool header_settled = true;
    for (std::size_t k = 0; k < sizeof t.header; ++k)
        header_settled = header_settled && verdicts[k].state != verdict::doubt;
    if (header_settled && t.announced_length() > 0)
        length = std::min(length, t.announced_length());
    t.data.resize(length);
    for (std::size_t k = 0; k < length; ++k) {
        verdicts.push_back(vote(alike, *base, data_offset + static_cast<long>(k)));
        t.data[k] = verdicts.back().value;
    }

    // Runs of alike verdicts into mends and doubts.
    for (const verdict& d : verdicts) {
        const long at = d.file_byte;
        if (d.state == verdict::mended) {
            if (!out.mends.empty() && out.mends.back().pass == d.from &&
                out.mends.back().file_byte + static_cast<long>(out.mends.back().count) == at)
                ++out.mends.back().count;
            else
                out.mends.push_back({at, 1, d.from});
        } else if (d.state == verdict::doubt) {
            if (!out.doubts.empty() && out.doubts.back().reason == d.reason &&
                out.doubts.back().majority == d.majority && out.doubts.back().minority == d.minority &&
                out.doubts.back().file_byte + static_cast<long>(out.doubts.back().count) == at)
                ++out.doubts.back().count;
            else
                out.doubts.push_back({d.reason, at, 1, d.majority, d.minority});
        }
    }
    const std::size_t never_came = header_settled && length < t.announced_length() ? t.announced_length() - length : 0;
    if (never_came > 0)
        out.doubts.push_back({merge_doubt::missing, data_offset + static_cast<long>(length), never_came});
    for (const merge_doubt& d : out.doubts)
        out.bytes_in_doubt += d.count;

    found_file& f = out.file;
    f.spots_in_doubt = out.doubts.size();
    f.spots_corrected = 0;
    f.placeholders = 0;
    f.data_missing = never_came;
    return out;
}

} // namespace

std::vector<std::pair<long, long>> doubt_spans(const found_file& f)
{
    std::vector<std::pair<long, long>> spans;
    auto span = [&](long from, long count) { spans.push_back({from, from + count}); };
    if (f.header_rebuilt)
        span(tap_header_offset + 4, 4);
    for (const damage& d : f.damages) {
        switch (damage_class_of(d.kind).doubt) {
        case doubt_bytes::none:
            break;
        case doubt_bytes::addresses:
            span(tap_header_offset + 4, 4); // the end and start addresses
            break;
        case doubt_bytes::name:
            span(tap_name_offset, static_cast<long>(f.file.name.size()));
            break;
        case doubt_bytes::counted:
            span(d.file_byte, std::max<long>(1, static_cast<long>(d.count)));
            break;
        }
    }
    return spans;
}

std::vector<bool> bytes_in_doubt(const found_file& f)
{
    const tap_file& t = f.file;
    std::vector<bool> doubt(static_cast<std::size_t>(tap_data_offset(t)) + t.data.size(), false);
    for (const auto& [from, to] : doubt_spans(f))
        for (long b = std::max(from, 0L); b < to && b < static_cast<long>(doubt.size()); ++b)
            doubt[static_cast<std::size_t>(b)] = true;
    return doubt;
}

merged_tape merge_passes(const std::vector<tape_report>& passes)
{
    std::vector<group> groups;
    for (std::size_t p = 0; p < passes.size(); ++p)
        add_pass(groups, p, passes[p]);

    merged_tape out;
    for (const group& g : groups)
        out.files.push_back(merge_group(g));
    out.no_file_in_common = passes.size() > 1 && std::none_of(out.files.begin(), out.files.end(), [](const merged_file& f) {
                                return f.passes.size() > 1;
                            });

    // A fragment or a lone leader in a pass is accounted for when, between the files of
    // that pass around it, the merge has a file that this pass did not find.
    for (std::size_t p = 0; p < passes.size(); ++p) {
        std::vector<std::size_t> where; // the group of each of this pass's files
        for (std::size_t gi = 0; gi < groups.size(); ++gi)
            for (const member& m : groups[gi])
                if (m.pass == p)
                    where.push_back(gi);
        for (const stray& s : passes[p].strays) {
            if (s.kind != stray::fragment && s.kind != stray::leader)
                continue;
            std::size_t before = 0; // this pass's files before it
            while (before < passes[p].files.size() && passes[p].files[before].first_bit < s.image_bit)
                ++before;
            const std::size_t from = before > 0 ? where[before - 1] + 1 : 0;
            const std::size_t to = before < where.size() ? where[before] : groups.size();
            bool accounted = false;
            for (std::size_t gi = from; gi < to && !accounted; ++gi)
                accounted = std::none_of(groups[gi].begin(), groups[gi].end(),
                                         [p](const member& m) { return m.pass == p; });
            if (!accounted)
                ++out.unexplained;
        }
    }
    return out;
}

merged_summary summarise(const merged_tape& tape)
{
    merged_summary s;
    for (const merged_file& f : tape.files) {
        s.mended += f.mends.size();
        s.in_doubt += f.bytes_in_doubt;
        s.spots_in_doubt += f.doubts.size();
        s.data_bytes += f.file.file.data.size();
    }
    return s;
}

bool merged_clean(const merged_tape& tape)
{
    if (tape.files.empty() || tape.unexplained > 0 || tape.no_file_in_common)
        return false;
    for (const merged_file& f : tape.files)
        if (f.bytes_in_doubt > 0)
            return false;
    return true;
}
