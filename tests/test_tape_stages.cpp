// The decoder's stages on their own: the framer on a few bits, the repairs on a found
// file, and the captured waves decoded as the pulse image of them is.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tape/decoder/frames.h"
#include "tape/decoder/repairs.h"
#include "tape/decoder/waves.h"
#include "tape/sources/captured_waves.h"
#include "tape_damage.h"
#include "tape_helpers.h"

namespace {

using namespace decoder;

// The 13 bits of a byte on tape, first bit first: start 0, data least significant
// first, odd parity, three stop bits.
std::string framed(std::uint8_t byte)
{
    std::string bits = "0";
    for (int k = 0; k < 8; ++k)
        bits += (byte >> k) & 1 ? '1' : '0';
    bits += __builtin_parity(byte) ? '0' : '1';
    return bits + "111";
}

// A window holding these bits (the image bit of each is its index).
struct bits_fixture {
    bit_window window{false};
    framer fr{window};
    explicit bits_fixture(const std::string& bits)
    {
        for (std::size_t i = 0; i < bits.size(); ++i)
            window.add(static_cast<std::uint8_t>(bits[i] == '1'), {i, 0});
        window.end_mark = {bits.size(), 0};
    }
};

std::string bytes(std::initializer_list<std::uint8_t> values)
{
    std::string out;
    for (const std::uint8_t v : values)
        out += framed(v);
    return out;
}

TEST(Framer, NextByteOnTheClockAndOffIt)
{
    const std::string after = bytes({0x42, 0x43, 0x44, 0x45});
    struct framer_case {
        const char* what;
        std::string between; // what comes after the first byte's frame, before the next
        std::string first;   // the first byte's frame
        std::uint64_t at;    // where the next byte is taken (from the first's start)
        bool shifted, resynced, lone, pause;
        std::size_t slots;
    };
    std::string short_frame = framed(0x41);
    short_frame.erase(5, 1); // a missed edge: two waves timed as one, a bit gone
    short_frame[4] = '0';
    const framer_case cases[] = {
        {"on the clock", "", framed(0x41), 13, false, false, false, false, 0},
        {"a fourth stop bit", "1", framed(0x41), 14, true, false, false, false, 0},
        {"a pause: one long wave among the stop bits", "", "", 14, false, false, true, true, 0},
        {"a dropout: one long wave, then bits of a byte", "011", framed(0x41), 16, true, false, true, false, 0},
        {"a missed edge in the byte before", "", short_frame, 12, true, false, false, false, 0},
    };
    for (const framer_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string paused = framed(0x41);
        paused.insert(11, "0");
        bits_fixture b("11111" + (c.first.empty() ? paused : c.first) + c.between + after + std::string(28, '1'));
        const step r = b.fr.next_byte(5, 3, 2 * period + 4);
        ASSERT_FALSE(r.ended);
        EXPECT_EQ(r.at, 5 + c.at);
        EXPECT_EQ(b.fr.value_at(r.at), 0x42);
        EXPECT_EQ(r.shifted, c.shifted);
        EXPECT_EQ(r.resynced, c.resynced);
        EXPECT_EQ(r.lone_wave, c.lone);
        EXPECT_EQ(r.pause, c.pause);
        EXPECT_EQ(r.slots, c.slots);
    }
}

TEST(Framer, SilenceLeadersAndBytesInDoubt)
{
    // Silence after a byte: no more bytes.
    bits_fixture quiet("1" + framed(0x41) + std::string(60, '1'));
    EXPECT_TRUE(quiet.fr.next_byte(1, 1, 2 * period + 4).ended);
    EXPECT_TRUE(quiet.fr.silence_after(1));
    // A start bit read as 1 where the clock puts it, and the bytes after pass.
    std::string lost_start = framed(0x41);
    lost_start[0] = '1';
    bits_fixture start("1" + framed(0x40) + lost_start + bytes({0x42, 0x43, 0x44}) + std::string(30, '1'));
    const step s = start.fr.next_byte(1, 3, 2 * period + 4);
    EXPECT_EQ(s.at, 14u);
    EXPECT_EQ(start.fr.value_at(s.at), 0x41);
    // Two bytes of hiss between bytes: read in doubt, on the clock of the frames after.
    bits_fixture hiss("1" + framed(0x40) + "0010110100010110011011001" + bytes({0x42, 0x43, 0x44, 0x45}) +
                      std::string(30, '1'));
    const step h = hiss.fr.next_byte(1, 3, 2 * period + 4);
    EXPECT_TRUE(h.resynced);
    EXPECT_EQ(hiss.fr.value_at(h.at), 0x42);
    EXPECT_EQ(h.slots, 2u);
    // A leader: sync bytes; and one ahead inside data only with enough of them or a 0x24.
    bits_fixture leader("1" + bytes({0x16, 0x16, 0x16, 0x16, 0x24}) + std::string(30, '1'));
    EXPECT_TRUE(leader.fr.leader_at(1, 3));
    EXPECT_TRUE(leader.fr.leader_ahead(1));
    bits_fixture two("1" + bytes({0x16, 0x16, 0x41, 0x42}) + std::string(30, '1'));
    EXPECT_FALSE(two.fr.leader_ahead(1));
}

found_file file_with(const std::string& name, std::size_t data_bytes, unsigned start, unsigned end)
{
    found_file f;
    f.file.name = name;
    f.file.data.assign(data_bytes, 0xAA);
    f.file.header[4] = static_cast<std::uint8_t>(end >> 8);
    f.file.header[5] = static_cast<std::uint8_t>(end);
    f.file.header[6] = static_cast<std::uint8_t>(start >> 8);
    f.file.header[7] = static_cast<std::uint8_t>(start);
    return f;
}

TEST(Repairs, ShortfallGoesToTheChosenLoss)
{
    losses l;
    l.add({10, 1, {1000, 0}});
    l.add({20, 3, {2000, 0}});       // more bytes in doubt
    l.add({30, 1, {3000, 0}, true}); // a dropout: the one chosen
    l.add({40, 5, {4000, 0}});
    EXPECT_EQ(l.chosen.at, 30u);

    found_file f = file_with("AB", 50, 0x500, 0x500 + 53);
    place_shortfall(f, 54, l, false, {9000, 0}, 26);
    ASSERT_EQ(f.file.data.size(), 54u);
    EXPECT_EQ(f.placeholders, 4u);
    EXPECT_EQ(f.file.data[30], 0x00);
    EXPECT_EQ(f.file.data[34], 0xAA);
    ASSERT_EQ(f.damages.size(), 2u);
    EXPECT_EQ(f.damages[0].kind, damage_kind::bytes_missing);
    EXPECT_EQ(f.damages[0].file_byte, tap_data_offset(f.file) + 30);
    EXPECT_EQ(f.damages[0].count, 4u);
    EXPECT_EQ(f.damages[0].image_bit, 3000u);
    // They may belong at any of the places: the bytes from the first to the last say so.
    EXPECT_EQ(f.damages[1].kind, damage_kind::missing_place);
    EXPECT_EQ(f.damages[1].file_byte, tap_data_offset(f.file) + 10);
    EXPECT_EQ(f.damages[1].count, 34u);
    EXPECT_EQ(f.damages[1].image_bit, 1000u);
    losses one;
    one.add({10, 1, {1000, 0}, true});
    found_file g = file_with("AB", 50, 0x500, 0x500 + 53);
    place_shortfall(g, 54, one, false, {9000, 0}, 26);
    EXPECT_EQ(g.damages.size(), 1u) << "one place: the bytes missing are there";

    // Cut off by the end of the capture: what came is kept, the rest missing at the end.
    found_file cut = file_with("AB", 50, 0x500, 0x500 + 53);
    place_shortfall(cut, 54, l, true, {9000, 0}, 26);
    EXPECT_EQ(cut.file.data.size(), 50u);
    EXPECT_EQ(cut.data_missing, 4u);
    ASSERT_EQ(cut.damages.size(), 1u);
    EXPECT_EQ(cut.damages[0].kind, damage_kind::data_short);
    EXPECT_EQ(cut.damages[0].file_byte, tap_data_offset(cut.file) + 50);
}

// Spots close together make one stretch of noise when one of them is in doubt; spots
// far apart, or only ones put right, stay as they are.
TEST(Repairs, DenseDamageBetweenCloseSpots)
{
    struct spot {
        damage_kind kind;
        long data_byte;
        std::size_t count;
    };
    struct dense_case {
        const char* what;
        std::vector<spot> spots;
        std::vector<std::pair<long, std::size_t>> stretches; // data byte, count
    };
    const dense_case cases[] = {
        {"two parity failures 40 bytes apart", {{damage_kind::parity, 100, 1}, {damage_kind::parity, 141, 1}}, {{101, 40}}},
        {"two parity failures 70 bytes apart", {{damage_kind::parity, 100, 1}, {damage_kind::parity, 171, 1}}, {}},
        {"two corrected stop bits 10 bytes apart", {{damage_kind::stop_bit, 100, 1}, {damage_kind::stop_bit, 111, 1}}, {}},
        {"a corrected stop bit, then a parity failure",
         {{damage_kind::stop_bit, 100, 1}, {damage_kind::stop_bit, 150, 1}, {damage_kind::parity, 200, 1}},
         {{101, 49}, {151, 49}}},
        {"two changes of alignment 100 bytes apart",
         {{damage_kind::lost_sync, 100, 3}, {damage_kind::lost_sync, 203, 2}}, {{103, 100}}},
        {"one inside another's count", {{damage_kind::lost_sync, 100, 30}, {damage_kind::parity, 110, 1},
                                         {damage_kind::parity, 150, 1}}, {{130, 20}}},
    };
    for (const dense_case& c : cases) {
        found_file f = file_with("AB", 400, 0x500, 0x500 + 399);
        const long data_at = tap_data_offset(f.file);
        for (const spot& s : c.spots)
            note_spot(f, s.kind, data_at + s.data_byte, {static_cast<std::uint64_t>(s.data_byte) * 26, 0}, s.count);
        const std::size_t in_doubt = f.spots_in_doubt;
        doubt_dense_stretches(f);
        std::vector<std::pair<long, std::size_t>> got;
        for (const damage& d : f.damages)
            if (d.kind == damage_kind::dense_damage)
                got.push_back({d.file_byte - data_at, d.count});
        EXPECT_EQ(got, c.stretches) << c.what;
        EXPECT_EQ(f.spots_in_doubt, in_doubt + c.stretches.size()) << c.what;
        for (std::size_t i = 1; i < f.damages.size(); ++i)
            EXPECT_LE(f.damages[i - 1].image_bit, f.damages[i].image_bit) << c.what << ": each after the one it follows";
    }
}

TEST(Repairs, ByteTooManyNameThatWentOnAndTheHeader)
{
    // A 0xFF framed by a long wave in the gap: the first byte goes.
    found_file phantom = file_with("A", 5, 0x500, 0x503);
    phantom.file.data[0] = 0xFF;
    EXPECT_TRUE(drop_extra_byte(phantom, true, losses{}, {100, 0}));
    EXPECT_EQ(phantom.file.data.size(), 4u);
    EXPECT_EQ(phantom.damages[0].kind, damage_kind::lone_wave);

    // The rest of a name, taken for data before a silence: back into the name.
    found_file name = file_with("LU", 0, 0x500, 0x5FF);
    name.file.data = {'D', 'O', 0x00};
    note_spot(name, damage_kind::name_end, tap_name_offset + 2, {500, 0});
    ASSERT_TRUE(name_went_on(name, 256, false, {600, 0}));
    EXPECT_EQ(name.file.name, "LUDO");
    EXPECT_TRUE(name.file.data.empty());
    ASSERT_EQ(name.damages.size(), 1u);
    EXPECT_EQ(name.damages[0].kind, damage_kind::lost_sync);
    EXPECT_EQ(name.damages[0].file_byte, tap_name_offset + 2);
    EXPECT_EQ(name.damages[0].count, 2u);
    EXPECT_EQ(name.damages[0].image_bit, 500u);
    EXPECT_EQ(name.spots_corrected, 0u);
    found_file data = file_with("LU", 0, 0x500, 0x5FF);
    data.file.data = {'D', 0x00, 'O', 0x00};
    EXPECT_FALSE(name_went_on(data, 256, false, {600, 0})) << "a name holds one 0x00, at its end";

    // An end address byte whose parity failed, one bit wrong: the data's length mends it.
    found_file mend = file_with("A", 0x100, 0x0500, 0x05FF ^ 0x0004);
    note_spot(mend, damage_kind::parity, tap_header_offset + 5, {100, 0});
    note_spot(mend, damage_kind::length_doubtful, tap_header_offset + 4, {100, 0});
    EXPECT_TRUE(mend_address(mend, 1u << 5));
    EXPECT_EQ(mend.file.end(), 0x05FF);
    EXPECT_EQ(mend.spots_in_doubt, 0u);
    EXPECT_EQ(mend.damages[0].kind, damage_kind::address);

    // A header read off its alignment: start kept, end rebuilt from the data's length;
    // when that cannot fit, the data goes up to the top of memory.
    found_file shifted = file_with("A", 0x100, 0x6169, 0x006D);
    rebuild_length(shifted, 1u << 8);
    EXPECT_TRUE(shifted.header_rebuilt);
    EXPECT_EQ(shifted.file.start(), 0x6169);
    EXPECT_EQ(shifted.file.announced_length(), 0x100u);
    found_file top = file_with("A", 0x9000, 0xC806, 0x8F00);
    rebuild_length(top, 1u << 8);
    EXPECT_EQ(top.file.end(), 0xFFFF);
    EXPECT_EQ(top.file.announced_length(), 0x9000u);
    found_file start_failed = file_with("A", 0x100, 0x1234, 0x05FF);
    rebuild_length(start_failed, 1u << 6);
    EXPECT_EQ(start_failed.file.start(), 0x0500) << "the end passed parity: it is kept";
}

// The captured bits (8 waves a byte) decode as the pulse image of the same waves does.
// Waves a recording's reader marks as reading either way: two in one byte, swapped, pass
// its parity, and the byte is in doubt; one alone, or a pair split between two bytes,
// would fail parity if wrong, and says nothing.
TEST(Stages, TwoWavesThatReadEitherWayInOneByte)
{
    const std::vector<tap_file> files = fixture("ludo-titl.tap");
    wave_tape t = make_tape(files, tape_format::fast);
    const file_marks& m = t.marks[0];
    // Data byte 100: bits 3 and 4 swapped (each a wave), both marked; byte 200: bit 5
    // marked alone; bytes 300 and 301: the parity bit of one and the start bit of the
    // next marked.
    const std::size_t a = t.wave_of(m.data, 100, 3), b = t.wave_of(m.data, 100, 4);
    const bool swapped = t.waves[a] != t.waves[b];
    std::swap(t.waves[a], t.waves[b]);
    const std::size_t marked[] = {a, b, t.wave_of(m.data, 200, 5), t.wave_of(m.data, 300, 9),
                                  t.wave_of(m.data, 301, 0)};
    decoder::both_formats d;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < t.waves.size(); ++i) {
        d.wave(t.waves[i], at, false, std::find(std::begin(marked), std::end(marked), i) != std::end(marked));
        at += pulse_length(t.waves[i]);
    }
    const tape_report r = d.finish(at);
    ASSERT_EQ(r.files.size(), 1u);
    const long data_at = tap_data_offset(r.files[0].file);
    std::vector<long> either_way;
    for (const damage& s : r.files[0].damages) {
        EXPECT_EQ(s.kind, damage_kind::waves_either_way) << damage_name(s.kind) << " at " << s.file_byte - data_at;
        either_way.push_back(s.file_byte - data_at);
    }
    EXPECT_EQ(either_way, std::vector<long>{100});
    EXPECT_EQ(r.files[0].file.data[100] != files[0].data[100], swapped);
}

TEST(Stages, CapturedWavesDecodeAsTheirPulseImage)
{
    std::vector<tap_file> files = fixture("orickong-en.tap");
    for (const tape_format format : {tape_format::fast, tape_format::slow}) {
        wave_tape t = make_tape(files, format);
        std::mt19937_64 rng(5);
        flip_at_random(t, 1e-4, rng);
        t.waves.resize(t.waves.size() / 8 * 8);
        std::vector<std::uint8_t> captured(t.waves.size() / 8);
        for (std::size_t i = 0; i < t.waves.size(); ++i)
            captured[i / 8] = static_cast<std::uint8_t>(captured[i / 8] | t.waves[i] << (7 - i % 8));
        const tape_report a = decode_captured_waves(captured), b = decode_tape(pulse_image(t.waves));
        ASSERT_EQ(a.files.size(), b.files.size());
        EXPECT_LE(a.image_bits, b.image_bits) << "the pulse image ends with its last byte completed";
        EXPECT_GT(a.image_bits + 8, b.image_bits);
        for (std::size_t k = 0; k < a.files.size(); ++k) {
            EXPECT_EQ(a.files[k].file.data, b.files[k].file.data);
            ASSERT_EQ(a.files[k].damages.size(), b.files[k].damages.size());
            // Fast: the same places. (Slow bits are placed only to within a few: the runs
            // of waves are judged in blocks, which fall differently when the waves come a
            // byte of pulses at a time.)
            if (format == tape_format::slow)
                continue;
            EXPECT_EQ(a.files[k].sync_bit, b.files[k].sync_bit);
            for (std::size_t i = 0; i < a.files[k].damages.size(); ++i)
                EXPECT_EQ(a.files[k].damages[i].image_bit, b.files[k].damages[i].image_bit);
        }
    }
}

} // namespace
