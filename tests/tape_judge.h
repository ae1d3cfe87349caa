// Judging a decoded tape against the files that were laid out on it: which data bytes
// came back right, and which wrong ones no spot of the report stands at. Made from the
// files and the report alone.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tape/sources/pulse_image.h"
#include "tape/report/report.h"
#include "tape_damage.h"

// What a report makes of the files that were on the tape.
struct verdict {
    std::size_t data_bytes = 0;   // on the tape
    std::size_t right = 0;        // data bytes decoded right, at their place
    std::size_t unreported = 0;   // wrong or missing bytes with no spot within one byte
    bool all_right = true;        // every byte of every file (header, name, data) right
    bool clean = false;           // tape_clean: exit status 0
    std::string first_unreported;
    std::size_t undetectable = 0; // wrong bytes whose parity two flips left right: no decoder sees them
    std::size_t lost_files = 0;   // files of the tape that the report does not hold
};

// Data bytes (file, index) with an even number of flipped waves among their data and
// parity bits and none in their framing: their parity passes, and nothing on the tape
// tells them from right ones.
using byte_set = std::vector<std::pair<std::size_t, std::size_t>>;
inline byte_set parity_blind(const wave_tape& t, const std::vector<std::size_t>& flips)
{
    std::map<std::pair<std::size_t, std::size_t>, int> count;
    for (const std::size_t w : flips)
        for (std::size_t k = 0; k < t.marks.size(); ++k)
            if (w >= t.marks[k].data && w < t.marks[k].data_end) {
                const std::size_t bit = (w - t.marks[k].data) % 13;
                count[{k, (w - t.marks[k].data) / 13}] += bit >= 1 && bit <= 9 ? 1 : 100;
            }
    byte_set blind;
    for (const auto& [at, n] : count)
        if (n < 100 && n % 2 == 0)
            blind.push_back(at);
    return blind;
}

inline bool spot_near(const found_file& f, long file_byte, bool strict)
{
    for (const damage& d : f.damages) {
        // Data that ended early lost its bytes somewhere before: a dropout that kept the
        // framing (a whole number of bytes gone) leaves no trace but the count. Strict:
        // only the bytes that never came are at that spot.
        if (d.kind == damage_kind::data_short && file_byte >= (strict ? d.file_byte : tap_data_offset(f.file)))
            return true;
        if (file_byte >= d.file_byte - 1 && file_byte <= d.file_byte + static_cast<long>(d.count))
            return true;
        if (d.kind == damage_kind::length_doubtful && file_byte >= tap_data_offset(f.file))
            return true; // the data's end is what is in doubt
    }
    return false;
}

inline verdict judge(const std::vector<tap_file>& files, const tape_report& report, const byte_set& blind = {},
                     bool strict = false)
{
    verdict v;
    v.clean = tape_clean(report);
    std::vector<bool> used(report.files.size());
    std::size_t next = 0;
    for (const tap_file& want : files) {
        v.data_bytes += want.data.size();
        // The found file of that name and start, else of that name, else the next one in
        // tape order if it can be no other file.
        std::size_t at = report.files.size();
        for (std::size_t i = next; i < report.files.size() && at == report.files.size(); ++i)
            if (!used[i] && report.files[i].file.name == want.name && report.files[i].file.start() == want.start())
                at = i;
        auto exactly_another = [&](const found_file& g) {
            for (const tap_file& f : files)
                if (&f != &want && f.name == g.file.name && f.start() == g.file.start())
                    return true;
            return false;
        };
        for (std::size_t i = next; i < report.files.size() && at == report.files.size(); ++i)
            if (!used[i] && report.files[i].file.name == want.name && !exactly_another(report.files[i]))
                at = i;
        if (at == report.files.size() && next < report.files.size()) {
            bool other = false;
            for (const tap_file& f : files)
                other |= f.name == report.files[next].file.name && f.start() == report.files[next].file.start();
            if (!other)
                at = next;
        }
        if (at == report.files.size()) {
            v.all_right = false;
            ++v.lost_files;
            continue; // the whole file missing: the status must say so
        }
        used[at] = true;
        next = at + 1;
        const found_file& got = report.files[at];
        auto check = [&](long file_byte, bool same) {
            if (same)
                return;
            v.all_right = false;
            if (!spot_near(got, file_byte, strict)) {
                if (v.unreported++ == 0)
                    v.first_unreported = want.name + " file byte " + std::to_string(file_byte);
            }
        };
        for (int k = 0; k < 9; ++k)
            check(tap_header_offset + k, got.file.header[k] == want.header[k]);
        // The name as far as it was found, and its end.
        for (std::size_t i = 0; i <= got.file.name.size(); ++i)
            check(tap_name_offset + static_cast<long>(i), i == got.file.name.size()
                                                 ? i == want.name.size()
                                                 : i < want.name.size() && want.name[i] == got.file.name[i]);
        const long data_at = tap_data_offset(got.file);
        const std::size_t file_index = static_cast<std::size_t>(&want - files.data());
        for (std::size_t i = 0; i < want.data.size(); ++i) {
            const bool same = i < got.file.data.size() && got.file.data[i] == want.data[i];
            v.right += same;
            if (!same && std::find(blind.begin(), blind.end(), std::make_pair(file_index, i)) != blind.end()) {
                ++v.undetectable;
                v.all_right = false;
                continue;
            }
            check(data_at + static_cast<long>(i), same);
        }
        if (got.file.data.size() > want.data.size())
            check(data_at + static_cast<long>(want.data.size()), false);
    }
    return v;
}

