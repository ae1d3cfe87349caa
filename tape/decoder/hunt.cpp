// The hunt for a file: bytes framed outside any file (strays, fragments of a file whose
// header was never seen), and leaders, until a 0x24 opens a file.
#include "tape/decoder/files.h"

#include <algorithm>

namespace decoder {

void file_reader::hunt()
{
    const std::uint64_t stop = safe_end();
    while (pos < stop && bits.value(pos) == 1)
        ++pos;
    if (pos >= stop)
        return;
    if (outside.run_bytes > 0 && pos > outside.run_last + period + 3)
        end_run();
    const unsigned f = fr.frame(pos);
    if (f == sync_frame && fr.leader_at(fr.next_start(pos), 2)) {
        end_run();
        stage = leader;
        outside.leader_mark = bits.at(pos);
        last = pos;
        outside.syncs = 1;
        fr.spacing = period + 3; // the most stop bits there may be
        return;
    }
    if (fr.good_frame(f)) {
        if (outside.run_bytes == 0) {
            outside.run_values.clear();
            outside.run_first = pos;
            outside.run_mark = bits.at(pos);
            outside.run_first_frame = fr.frame_and_flags(pos, outside.run_first_flags); // the window may drop it before the run ends
        }
        ++outside.run_bytes;
        if (outside.run_values.size() < stray_bytes_kept)
            outside.run_values.push_back(static_cast<std::uint8_t>((f >> 1) & 0xFF));
        if (f == sync_frame && outside.run_after_sync == 0)
            outside.run_after_sync = 1; // counts the bytes from the first sync byte on
        else if (outside.run_after_sync > 0)
            ++outside.run_after_sync;
        outside.run_last = pos;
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
        outside.run_bytes == 1 && (outside.run_first_frame == lone_wave_frame || (outside.run_first_flags & bit_doubtful) != 0);
    if (outside.run_bytes > 0 && !no_byte) {
        const mark m = outside.run_mark;
        // Many bytes in the byte clock, or bytes after a sync byte, look like data: a
        // fragment of a file. A few bytes alone are what noise frames by chance.
        const bool data_like = outside.run_bytes >= 16 || outside.run_after_sync >= 2;
        strays->push_back({data_like ? stray::fragment : stray::bytes, m.image_bit,
                           bits.at(outside.run_last + period - 1).image_bit, 0, outside.run_bytes, m.longs, format});
        strays->back().first_bytes = std::move(outside.run_values);
        outside.run_values.clear();
    }
    outside.run_bytes = 0;
    outside.run_after_sync = 0;
}

void file_reader::note_leader_alone()
{
    const mark m = outside.leader_mark;
    strays->push_back({stray::leader, m.image_bit, bits.at(last + period - 1).image_bit, 0, 0, m.longs, format});
}

void file_reader::in_leader()
{
    const std::uint64_t c = fr.next_start(last);
    if (fr.good(c) && fr.frame(c) == sync_frame) {
        ++outside.syncs;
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
        note_spot(file.current, damage_kind::sync_byte, tap_dollar_offset - 1, bits.at(e));
        return;
    }
    if (fr.distance(e, sync_frame) <= 2 && fr.good(after) && fr.frame(after) == sync_frame) {
        last = pos = e; // a damaged sync byte inside the leader
        return;
    }
    if (fr.distance(e, dollar_frame) <= 2 && outside.syncs >= 3) {
        int framed = 0;
        for (std::uint64_t h = e + period, i = 0; i < 9; ++i, h += period)
            framed += fr.good(h);
        if (framed >= 6) {
            open_file(e, last);
            note_spot(file.current, damage_kind::dollar, tap_dollar_offset, bits.at(e));
            return;
        }
    }
    note_leader_alone();
    stage = hunting;
    pos = e;
}

} // namespace decoder
