// The file being read: its header, its name and its 0x00, the gap and the data, byte by
// byte through the framer, each damaged spot noted; then the repairs its spots allow.
#include "tape/decoder/files.h"

#include <algorithm>

namespace decoder {

long file_reader::file_byte() const
{
    // As the .TAP lays it out: 16 16 16 24, 9 header bytes, name, 00, data.
    if (stage == header)
        return tap_header_offset + static_cast<long>(file.header_bytes);
    if (stage == name)
        return tap_name_offset + static_cast<long>(file.current.file.name.size());
    return tap_data_offset(file.current.file) + static_cast<long>(file.current.file.data.size());
}

std::uint8_t file_reader::judge(std::uint64_t c, long at_byte)
{
    std::uint8_t any = 0;
    const unsigned f = fr.frame_and_flags(c, any);
    const std::uint8_t value = static_cast<std::uint8_t>((f >> 1) & 0xFF);
    if ((any & ~1u) == 0 && fr.good_frame(f))
        return value; // the usual case: nothing to say
    const mark m = bits.at(c);
    if (any & bit_malformed)
        note_spot(file.current, damage_kind::pulse, at_byte, m, 1);
    if (!parity_ok(f)) {
        note_spot(file.current, damage_kind::parity, at_byte, m);
        return value;
    }
    // One wave read wrong fails parity; two swapped pass it.
    if ((any & bit_uncertain) && fr.data_bits_with(c, bit_uncertain) >= 2)
        note_spot(file.current, damage_kind::waves_either_way, at_byte, m);
    if (any & bit_doubtful)
        note_spot(file.current, damage_kind::slow_waves, at_byte, m);
    else if (any & bit_outvoted)
        note_spot(file.current, damage_kind::slow_bit, at_byte, m);
    // A start bit read as 1 under strong hiss may be a byte's frame slipped, not one wave.
    if (f & 1)
        note_spot(file.current, bits.flag(c) & bit_noisy ? damage_kind::start_bit_noisy : damage_kind::start_bit, at_byte,
                  m);
    if ((f >> 10) != 7)
        note_spot(file.current, damage_kind::stop_bit, at_byte, m);
    return value;
}

bool file_reader::data_run(std::uint64_t until)
{
    std::vector<std::uint8_t>& d = file.current.file.data;
    bool moved = false;
    while (pos < until && d.size() + 1 < file.expected) {
        // The next frame at the file's spacing, after its extra stop bits: one off the
        // spacing goes the long way, through next_byte, which says so.
        const std::uint64_t c = last + fr.spacing;
        bool stops = true;
        if (c > last + period) // the extra stop bits of an encoder that writes more than three
            for (std::uint64_t x = last + period; x < c && stops; ++x)
                stops = bits.value(x) == 1;
        unsigned f = 0;
        if (!stops || !arrived_whole(c) || !fr.clean_frame(c, f) || !fr.good_frame(f) || f == sync_frame)
            break;
        d.push_back(static_cast<std::uint8_t>((f >> 1) & 0xFF));
        last = pos = c;
        if (d.size() == 1)
            file.phantom_first = d[0] == 0xFF;
        moved = true;
    }
    return moved;
}

void file_reader::open_file(std::uint64_t dollar_at, std::uint64_t sync_at)
{
    file.current = found_file{};
    file.current.format = format;
    const mark m = outside.leader_mark;
    file.current.first_bit = m.image_bit;
    file.current.first_longs = m.longs;
    const mark sync = bits.at(sync_at);
    file.current.sync_bit = sync.image_bit;
    file.current.sync_longs = sync.longs;
    file.header_bytes = 0;
    file.length_doubtful = false;
    file.loss = losses{};
    file.doubt_spot = -1;
    file.address_doubt = 0;
    stage = header;
    last = pos = dollar_at;
}

template <class Take> bool file_reader::take_bytes(int want, std::uint64_t ones_limit, Take take)
{
    const step r = fr.next_byte(last, want, ones_limit);
    if (r.ended)
        return false;
    if (r.pause)
        note_spot(file.current, damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
    // Bytes may have been lost where the alignment changed: in a header or a name
    // nothing counts them, so what follows is in doubt.
    for (std::size_t i = 0; i < r.slots; ++i) {
        const std::uint64_t c = r.slot_from + i * period;
        if (r.slots_on_clock && fr.in_step(c)) {
            judge(c, file_byte());
            file.taking_doubtful = false;
        } else {
            note_spot(file.current, damage_kind::lost_sync, file_byte(), bits.at(c));
            file.taking_doubtful = true;
        }
        if (!take(c))
            return true;
    }
    file.taking_doubtful = r.resynced || r.shifted;
    if (file.taking_doubtful) {
        // The frame before may have been read a wave off, and the one at the new
        // alignment may hold that wave: both in doubt.
        if (file_byte() > 4)
            note_spot(file.current, damage_kind::lost_sync, file_byte() - 1, bits.at(r.at), 2);
        else
            note_spot(file.current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
        if (file.doubt_spot < 0 && !file.current.damages.empty())
            file.doubt_spot = static_cast<long>(file.current.damages.size()) - 1;
    }
    if (stage != name || !fr.name_ends_at(r.at))
        judge(r.at, file_byte());
    take(r.at);
    return true;
}

void file_reader::in_header_or_name()
{
    bool done = false;
    // Frames sure to follow: the rest of the header and the name's 0x00.
    const int want = stage == header ? 10 - static_cast<int>(file.header_bytes) : 2;
    const bool got = take_bytes(want, 2 * period, [&](std::uint64_t c) {
        last = pos = c;
        if (stage == header) {
            if (!fr.parity_at(c) && file.header_bytes >= 4 && file.header_bytes <= 7)
                file.address_doubt |= 1u << file.header_bytes;
            if (file.taking_doubtful && file.header_bytes <= 7)
                file.address_doubt |= 1u << 8; // shifted: nothing to put right
            file.length_doubtful = file.address_doubt != 0;
            file.current.file.header[file.header_bytes++] = fr.value_at(c);
            if (file.header_bytes == 9)
                stage = name;
            return stage == header;
        }
        const std::uint8_t v = fr.value_at(c);
        if (fr.name_ends_at(c)) {
            if (v != 0 || !fr.parity_at(c) || bits.value(c) != 0)
                note_spot(file.current, damage_kind::name_end, file_byte(), bits.at(c));
            done = true;
            return false;
        }
        if (file.current.file.name.size() == 16) {
            note_spot(file.current, damage_kind::name_unended, file_byte(), bits.at(c));
            done = true;
            return false;
        }
        file.current.file.name += static_cast<char>(v);
        return true;
    });
    if (!got) {
        end_data(bits.at(last + period));
        return;
    }
    if (done) {
        // After a change of alignment the rest of the header and the name are in doubt,
        // and so is the name's end: the name may have been cut short.
        if (file.doubt_spot >= 0) {
            damage& d = file.current.damages[static_cast<std::size_t>(file.doubt_spot)];
            d.count = static_cast<std::size_t>(std::max(1L, file_byte() + 1 - d.file_byte));
            file.doubt_spot = -1;
        }
        if (file.length_doubtful)
            note_spot(file.current, damage_kind::length_doubtful, tap_header_offset + 4, bits.at(last)); // the end address
        file.expected = file.length_doubtful ? max_data : file.current.file.announced_length();
        stage = gap;
        file.gap_from = bits.at(last + period - 1);
    }
}

void file_reader::in_gap()
{
    // The 1s after the name, however many; then the data's first frame.
    if (file.expected == 0) {
        end_data(bits.at(last + period));
        return;
    }
    const std::uint64_t stop = safe_end();
    std::uint64_t x = std::max(pos, last + period);
    while (x < stop && bits.value(x) == 1)
        ++x;
    pos = x;
    if (x >= stop && !finishing)
        return; // more to come
    stage = data;
    const int want = static_cast<int>(std::min<std::size_t>(3, file.expected));
    // A file shorter than its header: its one or two bytes, then a long silence (the
    // trailer, the end of the tape), frame the data as surely as three bytes would. A
    // lone long wave in the gap, which frames as 0xFF, is none of them.
    auto few_then_silence = [&](std::uint64_t c) {
        if (fr.frame(c) == lone_wave_frame)
            return false;
        for (int k = 0; k < want; ++k, c = fr.next_start(c)) {
            if (!fr.good(c))
                return false;
            const std::uint64_t quiet = c + period + 3 * period;
            if (fr.first_zero(c + period, quiet) == quiet)
                return true;
        }
        return false;
    };
    step r;
    if (fr.locked(x, want) || (want > 1 && fr.locked(x + period, want - 1)) || few_then_silence(x)) {
        r.at = x;
    } else {
        r = fr.search(x, want, r);
        if (r.ended) {
            end_data(bits.at(x));
            return;
        }
        // One long wave in the gap just before the first byte: the gap has no clock
        // to be off, and no byte was lost there.
        std::size_t zeros = 0;
        for (std::uint64_t y = x; y < r.at && zeros < 2; ++y)
            zeros += bits.value(y) == 0;
        if (r.resynced && r.slots == 0 && zeros == 1) {
            r.resynced = false;
            r.lone_wave = true;
            r.lone_at = x;
        }
    }
    take_data(r);
}

void file_reader::take_data(const step& r)
{
    std::vector<std::uint8_t>& d = file.current.file.data;
    if (r.pause || (r.lone_wave && d.empty()))
        note_spot(file.current, damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
    if (!d.empty() && (r.resynced || r.shifted) && !r.lone_wave)
        missing_by_clock(r);
    if (r.slots > 0) {
        std::size_t lost = 0;
        for (std::size_t i = 0; i < r.slots && d.size() < file.expected; ++i) {
            const std::uint64_t c = r.slot_from + i * period;
            if (r.slots_on_clock && fr.in_step(c)) {
                judge(c, file_byte());
            } else {
                note_spot(file.current, damage_kind::lost_sync, file_byte(), bits.at(c));
                ++lost;
            }
            d.push_back(fr.value_at(c));
        }
        if (lost > 0)
            file.loss.add({d.size(), lost, bits.at(r.slot_from)});
        // The first frame of the new alignment may hold the last waves of what was
        // lost (hiss frames by chance): it is in doubt too.
        if (lost > 0 && d.size() < file.expected)
            note_spot(file.current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
    } else if (r.resynced || r.shifted) {
        // A wave lost or added in the byte before, or between: that byte is in doubt,
        // and so is the first at the new alignment, which may hold the wave; before the
        // first, the bits after the gap that framed nothing were one.
        if (d.empty())
            note_spot(file.current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
        else
            note_spot(file.current, damage_kind::lost_sync, file_byte() - 1, bits.at(last), 2);
        file.loss.add({d.size(), 0, bits.at(r.at), r.lone_wave && !r.pause});
    }
    if (d.size() >= file.expected) {
        end_data(bits.at(r.at));
        return;
    }
    if (!arrived_whole(r.at)) {
        // Past the end the tape reads as 1s: what came and 1s would make a byte that
        // never came. In the capture's last waves it may have come whole: in doubt.
        if (r.at + frame_value_bits > bits.end()) {
            end_data(bits.at(r.at));
            return;
        }
        note_spot(file.current, damage_kind::capture_end, file_byte(), bits.at(r.at));
    } else if (bits.value(r.at) == 1 && r.at + period + fr.spacing > sure_end) {
        // A start bit read as 1 is put right only when the frames after it pass; with
        // none before the end of the capture, nothing confirms it.
        note_spot(file.current, damage_kind::capture_end, file_byte(), bits.at(r.at));
    }
    d.push_back(judge(r.at, file_byte()));
    last = pos = r.at;
    if (d.size() == 1)
        file.phantom_first = d[0] == 0xFF;
    if (d.size() >= file.expected) {
        // One byte too many before the silence: the first, a lone long wave in the gap
        // that framed as 0xFF, was none.
        const step more = fr.next_byte(r.at, 1, 2 * period + 4);
        // Or a byte gained where the frames lost their alignment (a wave too many): the
        // one before the new alignment goes, and the bytes after it keep their places.
        const bool tight = !more.ended && more.at == r.at + period &&
                           !(fr.frame(more.at) == sync_frame && fr.leader_ahead(more.at));
        if (tight && !file.length_doubtful && drop_extra_byte(file.current, file.phantom_first, file.loss, bits.at(more.at))) {
            d.push_back(judge(more.at, file_byte()));
            last = pos = more.at;
        }
        end_data(bits.at(last + period));
    }
}

void file_reader::missing_by_clock(const step& r)
{
    std::vector<std::uint8_t>& d = file.current.file.data;
    const std::uint64_t from = last + period, to = r.slots > 0 ? r.slot_from : r.at;
    if (to <= from || to - last < 2 * fr.spacing - fr.spacing / 2)
        return;
    std::uint64_t ones = 0;
    for (std::uint64_t x = from; x < to; ++x) {
        ones = bits.value(x) == 1 ? ones + 1 : 0;
        if (ones >= period)
            return;
    }
    const std::size_t between = static_cast<std::size_t>((to - last + fr.spacing / 2) / fr.spacing) - 1;
    const std::size_t room = file.expected > d.size() + r.slots + 1 ? file.expected - d.size() - r.slots - 1 : 0;
    const std::size_t n = std::min(between, room);
    if (n == 0)
        return;
    note_spot(file.current, damage_kind::bytes_missing, file_byte(), bits.at(from), n);
    d.insert(d.end(), n, 0x00);
    file.current.placeholders += n;
    file.loss.add({d.size(), n, bits.at(from)});
}

void file_reader::in_data()
{
    const std::size_t have = file.current.file.data.size();
    const int want = static_cast<int>(std::min<std::size_t>(3, file.expected - have));
    const step r = fr.next_byte(last, want, 2 * period + 4);
    if (r.ended && name_went_on(file.current, file.expected, file.length_doubtful, bits.at(last))) {
        file.loss = losses{};
        file.phantom_first = false;
        stage = gap; // the real gap is the silence here
        file.gap_from = bits.at(last + period - 1);
        return;
    }
    if (r.ended) {
        end_data(bits.at(last + period));
        return;
    }
    // The next file's leader: after a gap (more than a byte's worth of 1s beyond the
    // file's spacing), or framing as a whole file's start.
    const bool gap_before = r.at >= last + fr.spacing + period;
    if (fr.frame(r.at) == sync_frame && ((gap_before && fr.leader_ahead(r.at)) || fr.file_starts_at(r.at))) {
        // This file's data ends here.
        if (!file.length_doubtful)
            note_spot(file.current, damage_kind::leader_in_data, file_byte(), bits.at(r.at));
        end_data(bits.at(r.at));
        pos = r.at;
        return;
    }
    take_data(r);
}

void file_reader::end_data(mark where)
{
    std::vector<std::uint8_t>& d = file.current.file.data;
    if (stage == data || stage == gap) {
        const std::size_t wanted = file.length_doubtful ? d.size() : file.current.file.announced_length();
        // A file cut off by the end of the capture (no more than a byte's worth of 1s
        // after its last frame) has its missing bytes at its end.
        const bool cut_off = finishing && bits.end() < last + 3 * period &&
                             fr.first_zero(last + period, bits.end()) == bits.end();
        // The least a byte takes: 13 bits of 1s, a short wave each fast (2 image bits),
        // eight short waves each slow.
        const double least_byte = 13.0 * (format == tape_format::fast ? 2 : 16) * positions_per_image_bit;
        place_shortfall(file.current, wanted, file.loss, cut_off, where, least_byte);
    } else {
        // Cut off in the header or the name.
        file.current.data_missing = file.current.file.announced_length();
        note_spot(file.current, damage_kind::data_short, file_byte(), where, 1, file.current.data_missing);
    }
    if (stage == data && file.length_doubtful) {
        // An address is mended only when the data's length is sure: bounded by silence,
        // not by the end of the capture, with no bytes lost in it.
        const bool mended = !file.at_image_end && !file.loss.any && mend_address(file.current, file.address_doubt);
        if (!mended)
            rebuild_length(file.current, file.address_doubt);
    }
    doubt_dense_stretches(file.current);
    // The file spans up to its last frame's last bit: the next leader may begin right after.
    // (A gap of silence may outlast the window: its start was kept.)
    const mark end = last + period - 1 < bits.base ? file.gap_from : bits.at(last + period - 1);
    file.current.last_bit = std::max(file.current.first_bit, std::min(where.image_bit, end.image_bit));
    file.current.last_longs = std::min(where.longs, end.longs);
    found->push_back(std::move(file.current));
    file.current = found_file{};
    stage = hunting;
    pos = std::max(pos, last + period);
}

} // namespace decoder
