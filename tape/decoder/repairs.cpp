#include "tape/decoder/repairs.h"

#include <algorithm>
#include <vector>

namespace decoder {

void note_spot(found_file& f, damage_kind kind, long at_byte, mark where, std::size_t count, std::size_t never_came)
{
    // Bytes between two changes of alignment a few bytes apart were read on an
    // alignment that did not hold (in data alike byte after byte, a wrong one can pass
    // for a while): they are in doubt too, and the two are one spot.
    const long reach = kind == damage_kind::lost_sync ? 8 : 4;
    if (kind == damage_kind::pulse || kind == damage_kind::lost_sync) {
        const std::size_t n = f.damages.size();
        for (std::size_t i = n; i > 0 && i + 4 > n; --i) {
            damage& d = f.damages[i - 1];
            if (d.kind == kind && at_byte >= d.file_byte && at_byte <= d.file_byte + static_cast<long>(d.count) + reach) {
                d.count = static_cast<std::size_t>(
                    std::max<long>(static_cast<long>(d.count), at_byte - d.file_byte + static_cast<long>(count)));
                return;
            }
        }
    }
    if (damage_corrected(kind))
        ++f.spots_corrected;
    else
        ++f.spots_in_doubt;
    f.damages.push_back({kind, at_byte, where.image_bit, 0, count, never_came, 0, where.longs});
}

// Where spots come this densely (in a file's bytes between them), single wrong waves are
// so common that two in one byte, which its parity passes, are no longer rare: a byte
// between them is no surer than the ones they name. A stop or start bit put right is
// a wrong wave too, and counts beside the spots in doubt; a stretch needs one spot in
// doubt, so that a file whose spots were all put right stays so. Measured on white
// noise at 1 to 5 dB SNR, recorded or through the Oric's input and a capture: the
// wrong bytes that parity passed lay up to 28 bytes from the nearest spot in doubt, and
// up to 57 between two. A file with only scattered spots keeps them as they are.
constexpr long dense_gap = 64;
// Each change of alignment counts the bytes it skipped by the clock (or that a dropout
// took), which noise can put one off; a second one can put it back. The bytes between two such changes this
// close may each be a place off (measured: 95 bytes, white noise at 5 dB SNR through
// the Oric's input and a capture).
constexpr long realigned_gap = 128;

void doubt_dense_stretches(found_file& f)
{
    struct span {
        long from, to; // [from, to) of the file's bytes
        std::size_t spot;
        bool in_doubt, realigned;
    };
    std::vector<span> spans;
    const long data_end = tap_data_offset(f.file) + static_cast<long>(f.file.data.size());
    for (std::size_t i = 0; i < f.damages.size(); ++i) {
        damage& d = f.damages[i];
        // A start bit read as 1 under hiss may be a frame slipped by a wave: every byte
        // after it may be a place off, its parity passing, and nothing later puts it
        // back for sure (measured at 2 dB SNR: the shift one began outlasted gaps of
        // more than 64 bytes between spots in doubt, and a change of alignment).
        if (d.kind == damage_kind::start_bit_noisy && d.file_byte < data_end)
            d.count = static_cast<std::size_t>(data_end - d.file_byte);
        const bool in_doubt = damage_class_of(d.kind).doubt == doubt_bytes::counted;
        const bool wave_put_right = d.kind == damage_kind::stop_bit || d.kind == damage_kind::start_bit ||
                                    d.kind == damage_kind::slow_bit;
        // Bytes counted by the clock across a change of alignment, skipped or missing.
        const bool realigned = d.kind == damage_kind::lost_sync || d.kind == damage_kind::bytes_missing ||
                               d.kind == damage_kind::missing_place;
        if ((in_doubt || wave_put_right) && d.file_byte >= tap_header_offset)
            spans.push_back({d.file_byte, d.file_byte + std::max<long>(1, static_cast<long>(d.count)), i, in_doubt,
                             realigned});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.from < b.from; });
    // Runs of spots each within the gap of the one before: a run with a spot in doubt
    // is one stretch of noise, every byte between its spots in doubt.
    std::vector<std::pair<std::size_t, damage>> stretches, run; // each after the spot it follows
    bool run_in_doubt = false;
    auto end_run = [&] {
        if (run_in_doubt)
            stretches.insert(stretches.end(), run.begin(), run.end());
        run.clear();
        run_in_doubt = false;
    };
    for (std::size_t k = 0, reach = 0; k < spans.size(); ++k) {
        if (k > 0 && spans[k - 1].to > spans[reach].to)
            reach = k - 1;
        const span &a = spans[reach], &b = spans[k];
        const long gap = b.from - a.to;
        const bool joined = k > 0 && gap <= (a.realigned && b.realigned ? realigned_gap : dense_gap);
        if (k > 0 && !joined)
            end_run();
        run_in_doubt |= b.in_doubt;
        if (!joined || gap <= 0)
            continue;
        const damage& before = f.damages[a.spot];
        run.push_back({a.spot, damage{damage_kind::dense_damage, a.to, before.image_bit, 0,
                                      static_cast<std::size_t>(gap), 0, 0, before.slow_longs}});
    }
    end_run();
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto s = stretches.rbegin(); s != stretches.rend(); ++s)
        f.damages.insert(f.damages.begin() + static_cast<long>(s->first) + 1, s->second);
    f.spots_in_doubt += stretches.size();
}

void losses::add(const lost_event& e)
{
    if (places++ == 0) {
        first = e.at;
        first_where = e.where;
    }
    last = e.at;
    if (!any || (e.dropout && !chosen.dropout) || (e.dropout == chosen.dropout && e.slots > chosen.slots))
        chosen = e;
    any = true;
}

void place_shortfall(found_file& f, std::size_t wanted, const losses& l, bool cut_off, mark where, double least_byte)
{
    std::vector<std::uint8_t>& d = f.file.data;
    if (d.size() >= wanted)
        return;
    const std::size_t missing = wanted - d.size();
    if (l.any && !cut_off) {
        d.insert(d.begin() + static_cast<long>(l.chosen.at), missing, 0x00);
        f.placeholders += missing;
        note_spot(f, damage_kind::bytes_missing, tap_data_offset(f.file) + static_cast<long>(l.chosen.at),
                  l.chosen.where, missing);
        if (l.places > 1 && l.first < l.last)
            note_spot(f, damage_kind::missing_place, tap_data_offset(f.file) + static_cast<long>(l.first),
                      l.first_where, l.last - l.first + missing);
        // The bytes after the last place of the loss stand at the file's end only as its
        // length says. A few of them and then the end are too few to show that the signal
        // came back (a fading tape's last frames that noise made); and where the tape
        // from the loss to the end is too short by half for the bytes missing and those
        // after them, the clock says they belong elsewhere. Either way they are in doubt.
        constexpr std::size_t sure_tail = 8;
        const std::size_t last_place = l.places > 1 ? std::max(l.chosen.at, l.last) : l.chosen.at;
        const std::size_t after = std::min(d.size(), last_place + missing), tail = d.size() - after;
        const double span = static_cast<double>(where.image_bit) - static_cast<double>(l.chosen.where.image_bit);
        const bool too_soon = span < 0.5 * static_cast<double>(missing + tail) * least_byte;
        if (tail > 0 && (tail < sure_tail || too_soon))
            note_spot(f, damage_kind::lost_sync, tap_data_offset(f.file) + static_cast<long>(after), l.chosen.where, tail);
    } else {
        f.data_missing = missing;
        note_spot(f, damage_kind::data_short, tap_data_offset(f.file) + static_cast<long>(d.size()), where, 1, missing);
    }
}

bool drop_extra_byte(found_file& f, bool phantom_first, const losses& l, mark where)
{
    std::vector<std::uint8_t>& d = f.file.data;
    if (phantom_first && !d.empty()) {
        d.erase(d.begin());
        note_spot(f, damage_kind::lone_wave, tap_data_offset(f.file), where);
        return true;
    }
    if (!l.any || l.chosen.at == 0 || l.chosen.at > d.size())
        return false;
    d.erase(d.begin() + static_cast<long>(l.chosen.at - 1));
    note_spot(f, damage_kind::lost_sync, tap_data_offset(f.file) + static_cast<long>(l.chosen.at) - 1, l.chosen.where);
    return true;
}

bool name_went_on(found_file& f, std::size_t expected, bool length_doubtful, mark fallback)
{
    std::vector<std::uint8_t>& d = f.file.data;
    const std::size_t name = f.file.name.size();
    if (d.size() < 2 || d.back() != 0x00 || name + d.size() - 1 > 16 || (!length_doubtful && d.size() >= expected) ||
        f.placeholders > 0)
        return false;
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0x00)
            return false;
    const long old_end = tap_name_offset + static_cast<long>(name);
    std::vector<damage>& spots = f.damages;
    mark where = fallback;
    for (std::size_t i = spots.size(); i > 0; --i) {
        damage& sp = spots[i - 1];
        if (sp.kind == damage_kind::name_end && sp.file_byte == old_end) {
            where = {sp.image_bit, sp.slow_longs};
            spots.erase(spots.begin() + static_cast<long>(i - 1));
            --f.spots_corrected;
        } else if (sp.file_byte > old_end) {
            --sp.file_byte; // the name's 0x00 was not where it was taken to be
        }
    }
    f.file.name.append(d.begin(), d.end() - 1);
    d.clear();
    note_spot(f, damage_kind::lost_sync, old_end, where, f.file.name.size() - name);
    return true;
}

bool mend_address(found_file& f, unsigned address_doubt)
{
    const std::size_t length = f.file.data.size();
    if (f.placeholders > 0 || length == 0 || __builtin_popcount(address_doubt) != 1 || (address_doubt >> 8) != 0)
        return false;
    std::uint8_t* h = f.file.header;
    const int k = __builtin_ctz(address_doubt);
    const unsigned start = f.file.start(), end = f.file.end();
    unsigned implied;
    if (k <= 5) {
        if (start + length - 1 > 0xFFFF)
            return false;
        implied = static_cast<unsigned>(start + length - 1);
    } else {
        if (end + 1 < length)
            return false;
        implied = static_cast<unsigned>(end + 1 - length);
    }
    const unsigned other = k % 2 == 0 ? (implied & 0xFF) : (implied >> 8);
    const unsigned mine = k % 2 == 0 ? (implied >> 8) : (implied & 0xFF);
    if (h[k % 2 == 0 ? k + 1 : k - 1] != other || __builtin_popcount(mine ^ h[k]) > 1)
        return false;
    damage* parity = nullptr;
    std::size_t doubtful_length = f.damages.size();
    for (std::size_t i = 0; i < f.damages.size(); ++i) {
        damage& d = f.damages[i];
        if (d.kind == damage_kind::parity && d.file_byte == tap_header_offset + k)
            parity = &d;
        if (d.kind == damage_kind::length_doubtful)
            doubtful_length = i;
    }
    if (parity == nullptr || doubtful_length == f.damages.size())
        return false;
    h[k] = static_cast<std::uint8_t>(mine);
    parity->kind = damage_kind::address;
    f.damages.erase(f.damages.begin() + static_cast<long>(doubtful_length));
    f.spots_in_doubt -= 2;
    ++f.spots_corrected;
    return true;
}

void rebuild_length(found_file& f, unsigned address_doubt)
{
    std::uint8_t* h = f.file.header;
    const std::size_t length = f.file.data.size();
    if (length == 0 || length > 0x10000 || length == f.file.announced_length())
        return;
    const unsigned start = f.file.start(), end = f.file.end();
    const bool end_failed = (address_doubt & 0x30) != 0, start_failed = (address_doubt & 0xC0) != 0;
    unsigned new_start = start, new_end = end;
    if (start_failed && !end_failed && end + 1 >= length) {
        new_start = static_cast<unsigned>(end + 1 - length);
    } else if (start + length - 1 <= 0xFFFF) {
        new_end = static_cast<unsigned>(start + length - 1);
    } else if (end + 1 >= length) {
        new_start = static_cast<unsigned>(end + 1 - length);
    } else { // neither fits: the data up to the top of memory
        new_end = 0xFFFF;
        new_start = static_cast<unsigned>(0x10000 - length);
    }
    for (damage& d : f.damages)
        if (d.kind == damage_kind::length_doubtful)
            d.announced_length = f.file.announced_length(); // as read, for the report
    f.header_rebuilt = true;
    h[4] = static_cast<std::uint8_t>(new_end >> 8);
    h[5] = static_cast<std::uint8_t>(new_end);
    h[6] = static_cast<std::uint8_t>(new_start >> 8);
    h[7] = static_cast<std::uint8_t>(new_start);
}

} // namespace decoder
