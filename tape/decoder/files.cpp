#include "tape/decoder/files.h"

#include <algorithm>

namespace decoder {

long file_reader::file_byte() const
{
    // As the .TAP lays it out: 16 16 16 24, 9 header bytes, name, 00, data.
    if (stage == header)
        return tap_header_offset + static_cast<long>(header_bytes);
    if (stage == name)
        return tap_name_offset + static_cast<long>(current.file.name.size());
    return tap_data_offset(current.file) + static_cast<long>(current.file.data.size());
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
        note_spot(current, damage_kind::pulse, at_byte, m, 1);
    if (!parity_ok(f)) {
        note_spot(current, damage_kind::parity, at_byte, m);
        return value;
    }
    if (any & bit_doubtful)
        note_spot(current, damage_kind::slow_waves, at_byte, m);
    else if (any & bit_outvoted)
        note_spot(current, damage_kind::slow_bit, at_byte, m);
    if (f & 1)
        note_spot(current, damage_kind::start_bit, at_byte, m);
    if ((f >> 10) != 7)
        note_spot(current, damage_kind::stop_bit, at_byte, m);
    return value;
}

void file_reader::take_block(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n)
{
    while (n > 0) {
        if (bits.used + n > bit_window::capacity)
            bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)));
        const std::size_t room = std::min(n, bit_window::capacity - bits.used);
        bits.append(flags, offsets, room);
        flags += room;
        offsets += room;
        n -= room;
        if (bits.end() - pos > lookahead)
            run_until(bits.end() - lookahead);
    }
}

void file_reader::push(std::uint8_t flags, mark m)
{
    bits.add(flags, m);
    if (bits.end() - pos > lookahead)
        run_until(bits.end() - lookahead);
    if (bits.full())
        bits.drop_before(std::max(bits.base, pos - std::min<std::uint64_t>(pos, 4096)));
}

void file_reader::push_run(std::uint8_t flags, std::uint64_t n, std::uint64_t bit0, std::uint64_t bit_step, std::uint64_t bit_cap, std::uint64_t longs0, std::uint64_t longs_step, std::uint64_t longs_cap)
{
    const bool with_longs = !bits.longs.empty();
    for (std::uint64_t i = 0; i < n;) {
        // Hunting a lookahead behind, where each push moves the reader one bit on and
        // nothing more: its bit is a 0 whose frame is neither a sync byte nor good (read
        // before the push, which lies far past that frame). Noise read as slow waves.
        if (stage == hunting && run_bytes == 0 && !finishing && pos + lookahead == bits.end()) {
            std::uint8_t* const fl = bits.flags.data();
            std::uint64_t* const ib = bits.image_bit.data();
            std::uint64_t* const lg = bits.longs.data();
            std::size_t u = bits.used;
            std::uint64_t p = pos;
            while (i < n && u + 1 < bit_window::capacity) {
                const unsigned f = fr.frame(p); // far behind the end: whole in the window
                if ((f & 1) != 0 || f == sync_frame || fr.good_frame(f))
                    break;
                fl[u] = flags;
                ib[u] = std::min(bit_cap, bit0 + i * bit_step);
                if (with_longs)
                    lg[u] = std::min(longs_cap, longs0 + i * longs_step);
                ++u;
                ++p;
                ++i;
            }
            bits.used = u;
            pos = p;
        }
        if (i == n)
            break;
        const std::uint64_t end = bits.end();
        std::uint64_t quiet = 0;
        if (pos <= end && end - pos <= lookahead && bits.used + 1 < bit_window::capacity)
            quiet = std::min<std::uint64_t>({n - i, lookahead - (end - pos), bit_window::capacity - bits.used - 1});
        std::uint8_t* fl = bits.flags.data() + bits.used;
        std::uint64_t* ib = bits.image_bit.data() + bits.used;
        std::uint64_t* lg = with_longs ? bits.longs.data() + bits.used : nullptr;
        for (std::uint64_t j = 0; j < quiet; ++j, ++i) {
            fl[j] = flags;
            ib[j] = std::min(bit_cap, bit0 + i * bit_step);
            if (with_longs)
                lg[j] = std::min(longs_cap, longs0 + i * longs_step);
        }
        bits.used += static_cast<std::size_t>(quiet);
        if (i < n) {
            push(flags, {std::min(bit_cap, bit0 + i * bit_step), std::min(longs_cap, longs0 + i * longs_step)});
            ++i;
        }
    }
}

void file_reader::run_until(std::uint64_t until)
{
    while (pos < until) {
        if (stage == data && data_run(until))
            continue;
        act();
    }
}

bool file_reader::data_run(std::uint64_t until)
{
    std::vector<std::uint8_t>& d = current.file.data;
    bool moved = false;
    while (pos < until && d.size() + 1 < expected) {
        const std::uint64_t c = last + period;
        unsigned f = 0;
        if (!fr.clean_frame(c, f) || !fr.good_frame(f) || f == sync_frame)
            break;
        d.push_back(static_cast<std::uint8_t>((f >> 1) & 0xFF));
        last = pos = c;
        if (d.size() == 1)
            phantom_first = d[0] == 0xFF;
        moved = true;
    }
    return moved;
}

void file_reader::finish(mark end)
{
    bits.end_mark = end;
    finishing = true;
    const std::uint64_t stop = bits.end();
    run_until(stop);
    end_run();
    if (stage == leader)
        note_leader_alone();
    at_image_end = true;
    if (in_file())
        end_data(end);
}

void file_reader::act()
{
    switch (stage) {
    case hunting:
        hunt();
        break;
    case leader:
        in_leader();
        break;
    case header:
    case name:
        in_header_or_name();
        break;
    case gap:
        in_gap();
        break;
    case data:
        in_data();
        break;
    }
}

void file_reader::hunt()
{
    const std::uint64_t stop = safe_end();
    while (pos < stop && bits.value(pos) == 1)
        ++pos;
    if (pos >= stop)
        return;
    if (run_bytes > 0 && pos > run_last + period + 3)
        end_run();
    const unsigned f = fr.frame(pos);
    if (f == sync_frame && fr.leader_at(fr.next_start(pos), 2)) {
        end_run();
        stage = leader;
        leader_mark = bits.at(pos);
        last = pos;
        syncs = 1;
        fr.spacing = period + 3; // the most stop bits there may be
        return;
    }
    if (fr.good_frame(f)) {
        if (run_bytes == 0) {
            run_first = pos;
            run_mark = bits.at(pos);
            run_first_frame = fr.frame_and_flags(pos, run_first_flags); // the window may drop it before the run ends
        }
        ++run_bytes;
        if (f == sync_frame && run_after_sync == 0)
            run_after_sync = 1; // counts the bytes from the first sync byte on
        else if (run_after_sync > 0)
            ++run_after_sync;
        run_last = pos;
        pos += period;
        return;
    }
    ++pos;
}

void file_reader::end_run()
{
    // One frame alone that is a 0 and then 1s is a lone long wave in silence (a click,
    // a pause), not a byte; nor is one whose slow bits no majority decides (a fast
    // signal read as slow). Any other frame is a byte, and is listed.
    const bool no_byte =
        run_bytes == 1 && (run_first_frame == lone_wave_frame || (run_first_flags & bit_doubtful) != 0);
    if (run_bytes > 0 && !no_byte) {
        const mark m = run_mark;
        // Many bytes in the byte clock, or bytes after a sync byte, look like data: a
        // fragment of a file. A few bytes alone are what noise frames by chance.
        const bool data_like = run_bytes >= 16 || run_after_sync >= 2;
        strays->push_back({data_like ? stray::fragment : stray::bytes, m.image_bit,
                           bits.at(run_last + period - 1).image_bit, 0, run_bytes, m.longs, format});
    }
    run_bytes = 0;
    run_after_sync = 0;
}

void file_reader::note_leader_alone()
{
    const mark m = leader_mark;
    strays->push_back({stray::leader, m.image_bit, bits.at(last + period - 1).image_bit, 0, 0, m.longs, format});
}

void file_reader::in_leader()
{
    const std::uint64_t c = fr.next_start(last);
    if (fr.good(c) && fr.frame(c) == sync_frame) {
        ++syncs;
        // The encoder's fr.spacing is the least seen: a spurious edge between two sync
        // bytes makes one pair a bit wider.
        fr.spacing = std::min(fr.spacing, c - last);
        last = pos = c;
        return;
    }
    if (fr.good(c) && fr.frame(c) == dollar_frame) {
        open_file(c, last);
        return;
    }
    const std::uint64_t e = fr.good(c) ? c : last + period; // where the clock puts the next byte
    if (fr.first_zero(e, e + 2 * period) == e + 2 * period) {
        note_leader_alone(); // the leader runs into silence
        stage = hunting;
        pos = e;
        return;
    }
    const std::uint64_t after = e + period;
    if (fr.distance(e, sync_frame) <= 2 && fr.good(after) && fr.frame(after) == dollar_frame) {
        open_file(after, e);
        note_spot(current, damage_kind::sync_byte, tap_dollar_offset - 1, bits.at(e));
        return;
    }
    if (fr.distance(e, sync_frame) <= 2 && fr.good(after) && fr.frame(after) == sync_frame) {
        last = pos = e; // a damaged sync byte inside the leader
        return;
    }
    if (fr.distance(e, dollar_frame) <= 2 && syncs >= 3) {
        int framed = 0;
        for (std::uint64_t h = e + period, i = 0; i < 9; ++i, h += period)
            framed += fr.good(h);
        if (framed >= 6) {
            open_file(e, last);
            note_spot(current, damage_kind::dollar, tap_dollar_offset, bits.at(e));
            return;
        }
    }
    note_leader_alone();
    stage = hunting;
    pos = e;
}

void file_reader::open_file(std::uint64_t dollar_at, std::uint64_t sync_at)
{
    current = found_file{};
    current.format = format;
    const mark m = leader_mark;
    current.first_bit = m.image_bit;
    current.first_longs = m.longs;
    const mark sync = bits.at(sync_at);
    current.sync_bit = sync.image_bit;
    current.sync_longs = sync.longs;
    header_bytes = 0;
    length_doubtful = false;
    loss = losses{};
    doubt_spot = -1;
    address_doubt = 0;
    stage = header;
    last = pos = dollar_at;
}

template <class Take> bool file_reader::take_bytes(int want, std::uint64_t ones_limit, Take take)
{
    const step r = fr.next_byte(last, want, ones_limit);
    if (r.ended)
        return false;
    if (r.pause)
        note_spot(current, damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
    // Bytes may have been lost where the alignment changed: in a header or a name
    // nothing counts them, so what follows is in doubt.
    for (std::size_t i = 0; i < r.slots; ++i) {
        const std::uint64_t c = r.slot_from + i * period;
        if (r.slots_on_clock && fr.in_step(c)) {
            judge(c, file_byte());
            taking_doubtful = false;
        } else {
            note_spot(current, damage_kind::lost_sync, file_byte(), bits.at(c));
            taking_doubtful = true;
        }
        if (!take(c))
            return true;
    }
    taking_doubtful = r.resynced || r.shifted;
    if (taking_doubtful) {
        // The frame before may have been read a wave off, and the one at the new
        // alignment may hold that wave: both in doubt.
        if (file_byte() > 4)
            note_spot(current, damage_kind::lost_sync, file_byte() - 1, bits.at(r.at), 2);
        else
            note_spot(current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
        if (doubt_spot < 0 && !current.damages.empty())
            doubt_spot = static_cast<long>(current.damages.size()) - 1;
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
    const int want = stage == header ? 10 - static_cast<int>(header_bytes) : 2;
    const bool got = take_bytes(want, 2 * period, [&](std::uint64_t c) {
        last = pos = c;
        if (stage == header) {
            if (!fr.parity_at(c) && header_bytes >= 4 && header_bytes <= 7)
                address_doubt |= 1u << header_bytes;
            if (taking_doubtful && header_bytes <= 7)
                address_doubt |= 1u << 8; // shifted: nothing to put right
            length_doubtful = address_doubt != 0;
            current.file.header[header_bytes++] = fr.value_at(c);
            if (header_bytes == 9)
                stage = name;
            return stage == header;
        }
        const std::uint8_t v = fr.value_at(c);
        if (fr.name_ends_at(c)) {
            if (v != 0 || !fr.parity_at(c) || bits.value(c) != 0)
                note_spot(current, damage_kind::name_end, file_byte(), bits.at(c));
            done = true;
            return false;
        }
        if (current.file.name.size() == 16) {
            note_spot(current, damage_kind::name_unended, file_byte(), bits.at(c));
            done = true;
            return false;
        }
        current.file.name += static_cast<char>(v);
        return true;
    });
    if (!got) {
        end_data(bits.at(last + period));
        return;
    }
    if (done) {
        // After a change of alignment the rest of the header and the name are in doubt.
        if (doubt_spot >= 0) {
            damage& d = current.damages[static_cast<std::size_t>(doubt_spot)];
            d.count = static_cast<std::size_t>(std::max(1L, file_byte() - d.file_byte));
            doubt_spot = -1;
        }
        if (length_doubtful)
            note_spot(current, damage_kind::length_doubtful, tap_header_offset + 4, bits.at(last)); // the end address
        expected = length_doubtful ? max_data : current.file.announced_length();
        stage = gap;
        gap_from = bits.at(last + period - 1);
    }
}

void file_reader::in_gap()
{
    // The 1s after the name, however many; then the data's first frame.
    if (expected == 0) {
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
    const int want = static_cast<int>(std::min<std::size_t>(3, expected));
    step r;
    if (fr.locked(x, want) || (want > 1 && fr.locked(x + period, want - 1))) {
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
    std::vector<std::uint8_t>& d = current.file.data;
    if (r.pause || (r.lone_wave && d.empty()))
        note_spot(current, damage_kind::lone_wave, file_byte(), bits.at(r.lone_at));
    if (!d.empty() && (r.resynced || r.shifted) && !r.lone_wave)
        missing_by_clock(r);
    if (r.slots > 0) {
        std::size_t lost = 0;
        for (std::size_t i = 0; i < r.slots && d.size() < expected; ++i) {
            const std::uint64_t c = r.slot_from + i * period;
            if (r.slots_on_clock && fr.in_step(c)) {
                judge(c, file_byte());
            } else {
                note_spot(current, damage_kind::lost_sync, file_byte(), bits.at(c));
                ++lost;
            }
            d.push_back(fr.value_at(c));
        }
        if (lost > 0)
            loss.add({d.size(), lost, bits.at(r.slot_from)});
        // The first frame of the new alignment may hold the last waves of what was
        // lost (hiss frames by chance): it is in doubt too.
        if (lost > 0 && d.size() < expected)
            note_spot(current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
    } else if (r.resynced || r.shifted) {
        // A wave lost or added in the byte before, or between: that byte is in doubt,
        // and so is the first at the new alignment, which may hold the wave; before the
        // first, the bits after the gap that framed nothing were one.
        if (d.empty())
            note_spot(current, damage_kind::lost_sync, file_byte(), bits.at(r.at));
        else
            note_spot(current, damage_kind::lost_sync, file_byte() - 1, bits.at(last), 2);
        loss.add({d.size(), 0, bits.at(r.at), r.lone_wave && !r.pause});
    }
    if (d.size() >= expected) {
        end_data(bits.at(r.at));
        return;
    }
    d.push_back(judge(r.at, file_byte()));
    last = pos = r.at;
    if (d.size() == 1)
        phantom_first = d[0] == 0xFF;
    if (d.size() >= expected) {
        // One byte too many before the silence: the first, a lone long wave in the gap
        // that framed as 0xFF, was none.
        const step more = fr.next_byte(r.at, 1, 2 * period + 4);
        // Or a byte gained where the frames lost their alignment (a wave too many): the
        // one before the new alignment goes, and the bytes after it keep their places.
        const bool tight = !more.ended && more.at == r.at + period &&
                           !(fr.frame(more.at) == sync_frame && fr.leader_ahead(more.at));
        if (tight && !length_doubtful && drop_extra_byte(current, phantom_first, loss, bits.at(more.at))) {
            d.push_back(judge(more.at, file_byte()));
            last = pos = more.at;
        }
        end_data(bits.at(last + period));
    }
}

void file_reader::missing_by_clock(const step& r)
{
    std::vector<std::uint8_t>& d = current.file.data;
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
    const std::size_t room = expected > d.size() + r.slots + 1 ? expected - d.size() - r.slots - 1 : 0;
    const std::size_t n = std::min(between, room);
    if (n == 0)
        return;
    note_spot(current, damage_kind::bytes_missing, file_byte(), bits.at(from), n);
    d.insert(d.end(), n, 0x00);
    current.placeholders += n;
    loss.add({d.size(), n, bits.at(from)});
}

void file_reader::in_data()
{
    const std::size_t have = current.file.data.size();
    const int want = static_cast<int>(std::min<std::size_t>(3, expected - have));
    const step r = fr.next_byte(last, want, 2 * period + 4);
    if (r.ended && name_went_on(current, expected, length_doubtful, bits.at(last))) {
        loss = losses{};
        phantom_first = false;
        stage = gap; // the real gap is the silence here
        gap_from = bits.at(last + period - 1);
        return;
    }
    if (r.ended) {
        end_data(bits.at(last + period));
        return;
    }
    if (fr.frame(r.at) == sync_frame && fr.leader_ahead(r.at)) {
        // The next file's leader: this file's data ends here.
        if (!length_doubtful)
            note_spot(current, damage_kind::leader_in_data, file_byte(), bits.at(r.at));
        end_data(bits.at(r.at));
        pos = r.at;
        return;
    }
    take_data(r);
}

void file_reader::end_data(mark where)
{
    std::vector<std::uint8_t>& d = current.file.data;
    if (stage == data || stage == gap) {
        const std::size_t wanted = length_doubtful ? d.size() : current.file.announced_length();
        // A file cut off by the end of the capture (no more than a byte's worth of 1s
        // after its last frame) has its missing bytes at its end.
        const bool cut_off = finishing && bits.end() < last + 3 * period &&
                             fr.first_zero(last + period, bits.end()) == bits.end();
        place_shortfall(current, wanted, loss, cut_off, where);
    } else {
        // Cut off in the header or the name.
        current.data_missing = current.file.announced_length();
        note_spot(current, damage_kind::data_short, file_byte(), where, 1, current.data_missing);
    }
    if (stage == data && length_doubtful) {
        // An address is mended only when the data's length is sure: bounded by silence,
        // not by the end of the capture, with no bytes lost in it.
        const bool mended = !at_image_end && !loss.any && mend_address(current, address_doubt);
        if (!mended)
            rebuild_length(current, address_doubt);
    }
    // The file spans up to its last frame's last bit: the next leader may begin right after.
    // (A gap of silence may outlast the window: its start was kept.)
    const mark end = last + period - 1 < bits.base ? gap_from : bits.at(last + period - 1);
    current.last_bit = std::max(current.first_bit, std::min(where.image_bit, end.image_bit));
    current.last_longs = std::min(where.longs, end.longs);
    found->push_back(std::move(current));
    current = found_file{};
    stage = hunting;
    pos = std::max(pos, last + period);
}

} // namespace decoder
