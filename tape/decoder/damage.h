// What each kind of damage means, one row a kind, read by everything that shows or
// weighs a spot (the text report, the JSON, the merge, the map): its name, whether the
// decoder put it right with certainty, which of the file's bytes it leaves in doubt,
// which never came, and what the report says of it beyond its place.
#pragma once

#include <cstddef>

// The first group leaves bytes in doubt (or missing); the second was put right with
// certainty and leaves none.
enum class damage_kind {
    parity,          // a byte whose parity fails: one of its bits is wrong
    pulse,           // malformed pulses in the image (not 1,0 or 1,0,0)
    slow_waves,      // waves that make no whole slow-format bit
    data_short,      // the data ended before the end address
    bytes_missing,   // bytes that never came, inside the data: placeholders keep the addresses
    missing_place,   // where missing bytes belong is in doubt, over `count` bytes: those may be out of place
    lost_sync,       // bytes read where the frames lost their alignment
    length_doubtful, // the header's end or start address failed parity: the next leader bounded the data
    leader_in_data,  // the next file's leader came before the end address
    name_unended,    // a name of 16 characters without its 0x00
    capture_end,     // the last byte, which the capture's end may have completed with 1s
    waves_either_way, // a recording's two waves in a byte that read either way: a swap its parity passes
    start_bit_noisy, // a start bit read as 1 where a recording's hiss is strong: the frame may have slipped
    dense_damage,    // bytes between spots in doubt so close together that none between can be trusted
    // corrected
    stop_bit,        // a stop bit read as 0; the byte and the next ones frame right
    start_bit,       // a start bit read as 1, at the place the byte clock puts it
    slow_bit,        // slow-format bits that the majority of their waves set
    lone_wave,       // a lone long wave in a run of 1s (the gap, a pause), dropped
    sync_byte,       // the leader's last sync byte damaged
    dollar,          // the 0x24 after the leader damaged
    name_end,        // the name's 0x00 damaged, its end shown by the gap after it
    address,         // an address byte of the header failed parity; the data's length showed the bit
};

// The file's bytes a spot leaves in doubt.
enum class doubt_bytes {
    none,      // put right with certainty, or the bytes from it on never came at all
    counted,   // its file byte and the count - 1 after it
    addresses, // the header's end and start addresses
    name,      // the whole name
};

// The bytes a spot says never came.
enum class missing_bytes {
    none,
    counted,    // its count: placeholders hold their place
    never_came, // its never_came, at the data's end
};

// What the report says of a spot beyond its place.
enum class spot_detail {
    none,
    shortfall,      // never_came of the announced length
    placeholders,   // the count of bytes that never came, and where the placeholders are
    place_in_doubt, // how far the bytes missing may belong
    in_a_row,       // the bytes in a row, when more than one
    length,         // the length announced and the bytes found
};

struct damage_class {
    damage_kind kind;
    const char* name;
    bool corrected;
    doubt_bytes doubt;
    missing_bytes missing;
    spot_detail detail;
};

constexpr damage_class damage_classes[] = {
    {damage_kind::parity, "parity failure", false, doubt_bytes::counted, missing_bytes::none, spot_detail::none},
    {damage_kind::pulse, "malformed pulse", false, doubt_bytes::counted, missing_bytes::none, spot_detail::in_a_row},
    {damage_kind::slow_waves, "waves that make no whole slow bit", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::none},
    {damage_kind::data_short, "data ended early", false, doubt_bytes::none, missing_bytes::never_came,
     spot_detail::shortfall},
    {damage_kind::bytes_missing, "bytes missing", false, doubt_bytes::counted, missing_bytes::counted,
     spot_detail::placeholders},
    {damage_kind::missing_place, "place of missing bytes in doubt", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::place_in_doubt},
    {damage_kind::lost_sync, "bytes read out of step", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::in_a_row},
    {damage_kind::length_doubtful, "length in doubt", false, doubt_bytes::addresses, missing_bytes::none,
     spot_detail::length},
    {damage_kind::leader_in_data, "next leader inside the data", false, doubt_bytes::none, missing_bytes::none,
     spot_detail::none},
    {damage_kind::name_unended, "name without its 0x00", false, doubt_bytes::name, missing_bytes::none,
     spot_detail::none},
    {damage_kind::capture_end, "byte cut by the end of the capture", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::none},
    {damage_kind::waves_either_way, "waves that read either way", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::none},
    {damage_kind::start_bit_noisy, "start bit read as 1 under hiss", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::in_a_row},
    {damage_kind::dense_damage, "bytes amid dense damage", false, doubt_bytes::counted, missing_bytes::none,
     spot_detail::in_a_row},
    {damage_kind::stop_bit, "corrected stop bit", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::start_bit, "corrected start bit", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::slow_bit, "corrected slow bit", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::lone_wave, "corrected lone long wave", true, doubt_bytes::none, missing_bytes::none,
     spot_detail::none},
    {damage_kind::sync_byte, "corrected sync byte", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::dollar, "corrected 0x24", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::name_end, "corrected end of name", true, doubt_bytes::none, missing_bytes::none, spot_detail::none},
    {damage_kind::address, "corrected header address", true, doubt_bytes::none, missing_bytes::none,
     spot_detail::none},
};
constexpr std::size_t damage_kinds = sizeof damage_classes / sizeof damage_classes[0];

constexpr bool damage_rows_in_order()
{
    for (std::size_t k = 0; k < damage_kinds; ++k) {
        const damage_class& c = damage_classes[k];
        if (static_cast<std::size_t>(c.kind) != k || (c.corrected && c.doubt != doubt_bytes::none))
            return false;
    }
    return true;
}
static_assert(damage_rows_in_order(), "a row per kind, at the kind's place; a corrected kind leaves no doubt");

constexpr const damage_class& damage_class_of(damage_kind kind)
{
    return damage_classes[static_cast<std::size_t>(kind)];
}
constexpr bool damage_corrected(damage_kind kind) { return damage_class_of(kind).corrected; }
constexpr const char* damage_name(damage_kind kind) { return damage_class_of(kind).name; }
