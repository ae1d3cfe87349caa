/*
 * Marks every byte of a tape file with how far it can be relied on, and draws the screen such a
 * file holds with the suspect cells shown on it. Both byte_marks overloads index from the file's
 * first byte, header included, while a file_screen holds only data, so screen_picture adds
 * data_offset to pass from one to the other. Announced bytes that were never read still have a
 * place in both.
 */
#include "page/file_bytes.h"

#include <algorithm>

#include "tape/merge/merge.h"

std::vector<byte_mark> byte_marks(const found_file& f)
{
    const tap_file& t = f.file;
    const std::size_t data_offset = static_cast<std::size_t>(tap_data_offset(t));
    std::vector<byte_mark> marks(data_offset + std::max(t.data.size(), t.announced_length()), byte_mark::sound);
    const std::vector<bool> doubt = bytes_in_doubt(f);
    for (std::size_t b = 0; b < doubt.size(); ++b)
        if (doubt[b])
            marks[b] = byte_mark::in_doubt;
    // Data shorter than announced leaves a missing tail: with data_offset 20, 60 bytes read and
    // 100 announced, marks 80 to 119.
    for (std::size_t b = data_offset + t.data.size(); b < marks.size(); ++b)
        marks[b] = byte_mark::missing;
    // Runs last because a correction shows only on a byte still sound, whereas missing bytes
    // override any earlier mark.
    for (const damage& d : f.damages) {
        const long at = std::max(d.file_byte, 0L);
        if (d.kind == damage_kind::bytes_missing)
            for (long b = at; b < at + static_cast<long>(d.count) && b < static_cast<long>(marks.size()); ++b)
                marks[static_cast<std::size_t>(b)] = byte_mark::missing;
        else if (damage_corrected(d.kind) && at < static_cast<long>(marks.size()) &&
                 marks[static_cast<std::size_t>(at)] == byte_mark::sound)
            marks[static_cast<std::size_t>(at)] = byte_mark::corrected;
    }
    return marks;
}

std::vector<byte_mark> byte_marks(const merged_file& m)
{
    const tap_file& t = m.file.file;
    std::vector<byte_mark> marks(static_cast<std::size_t>(tap_data_offset(t)) + std::max(t.data.size(), t.announced_length()),
                                 byte_mark::sound);
    // Clips the range to the file: from -2 with count 5, only bytes 0 to 2 are marked.
    auto mark = [&](long from, std::size_t count, byte_mark as) {
        for (long b = std::max(from, 0L); b < from + static_cast<long>(count) && b < static_cast<long>(marks.size()); ++b)
            marks[static_cast<std::size_t>(b)] = as;
    };
    for (const merge_mend& d : m.mends)
        mark(d.file_byte, d.count, byte_mark::mended);
    // Doubts come after mends, so a byte in both ends up doubtful or missing.
    for (const merge_doubt& d : m.doubts)
        mark(d.file_byte, d.count, d.reason == merge_doubt::missing ? byte_mark::missing : byte_mark::in_doubt);
    return marks;
}

file_screen screen_of(const found_file& f)
{
    file_screen s;
    const tap_file& t = f.file;
    s.start = t.start();
    s.data_offset = static_cast<std::size_t>(tap_data_offset(t));
    s.bytes = t.data;
    // Zeros stand in for the unread tail; the larger size means nothing read is cut off.
    s.bytes.resize(std::max(t.data.size(), t.announced_length()), 0);
    s.mode = screen_mode_of(s.memory());
    s.why_not = screen_missing(s.memory(), s.mode);
    return s;
}

raster screen_picture(const file_screen& screen, int n, const std::vector<byte_mark>& marks)
{
    const screen_memory memory = screen.memory();
    raster picture = scaled(draw_screen(memory, screen.mode), n);
    std::vector<int> doubtful, missing;
    for (std::size_t k = 0; k < screen.bytes.size() && screen.data_offset + k < marks.size(); ++k) {
        const byte_mark m = marks[screen.data_offset + k];
        if (m != byte_mark::in_doubt && m != byte_mark::missing)
            continue;
        // One byte can affect several cells, and a cell can enter both lists.
        const std::vector<int> cells = cells_drawn_from(memory, screen.mode, screen.start + static_cast<std::uint32_t>(k));
        (m == byte_mark::missing ? missing : doubtful).insert((m == byte_mark::missing ? missing : doubtful).end(),
                                                              cells.begin(), cells.end());
    }
    hatch_cells(picture, n, screen.mode, missing);
    outline_cells(picture, n, screen.mode, doubtful);
    return picture;
}
