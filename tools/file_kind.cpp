// File kinds by content: the magic numbers of the formats a user may hand over by
// mistake, and the pulse rules that every capture keeps.
#include "tools/file_kind.h"

#include <cstring>

#include "tape/format/wav.h"

namespace {

bool starts(const std::uint8_t* bytes, std::size_t n, std::size_t at, const char* magic)
{
    const std::size_t len = std::strlen(magic);
    return n >= at + len && std::memcmp(bytes + at, magic, len) == 0;
}

std::uint32_t le(const std::uint8_t* p, int size)
{
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A WAV as write_wav lays it out: PCM, mono, 8-bit, and no sample but its two levels
// (and the pad byte at the very end).
bool written_by_us(const std::uint8_t* bytes, std::size_t n, bool whole)
{
    if (!starts(bytes, n, 12, "fmt ") || le(bytes + 16, 4) != 16 || !starts(bytes, n, 36, "data"))
        return false;
    if (le(bytes + 20, 2) != 1 || le(bytes + 22, 2) != 1 || le(bytes + 34, 2) != 8)
        return false;
    for (std::size_t i = 44; i < n; ++i)
        if (bytes[i] != wav_high && bytes[i] != wav_low && !(whole && i + 1 == n && bytes[i] == 0x80))
            return false;
    return true;
}

// A .TAP's sound as write_wav lays it out: PCM, mono, 16-bit, its tag before the data.
bool tap_sound_by_us(const std::uint8_t* bytes, std::size_t n)
{
    return starts(bytes, n, 12, "fmt ") && le(bytes + 16, 4) == 16 && le(bytes + 20, 2) == 1 &&
           le(bytes + 22, 2) == 1 && le(bytes + 34, 2) == 16 && n >= 36 + wav_line_out_tag_bytes &&
           std::memcmp(bytes + 36, wav_line_out_tag, wav_line_out_tag_bytes) == 0;
}

bool oric_tap(const std::uint8_t* bytes, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && bytes[i] == 0x16)
        ++i;
    return i > 0 && i < n && bytes[i] == 0x24;
}

// Bytes that break the pulse rules: a pulse is 1,0 or 1,0,0, so no image holds 0,0,0
// or 1,1, but for the 1s that complete its last byte; and it starts with a pulse.
std::size_t malformed_bytes(const std::uint8_t* bytes, std::size_t n, bool whole)
{
    std::size_t bad = 0;
    int zeros = 0, previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        bool broken = false;
        for (int b = 7; b >= 0; --b) {
            const int bit = bytes[i] >> b & 1;
            if (bit == 0) {
                broken |= ++zeros >= 3 || (i == 0 && b == 7);
            } else {
                // The completing 1s: the rest of the last byte, all 1s.
                const bool padding = whole && i + 1 == n && (bytes[i] & ((2u << b) - 1)) == (2u << b) - 1;
                broken |= previous == 1 && !padding;
                zeros = 0;
            }
            previous = bit;
        }
        bad += broken;
    }
    return bad;
}

} // namespace

file_kind kind_of(const std::uint8_t* bytes, std::size_t n, bool whole)
{
    if (n == 0)
        return file_kind::empty;
    if ((starts(bytes, n, 0, "RIFF") || starts(bytes, n, 0, "RF64") || starts(bytes, n, 0, "BW64")) &&
        starts(bytes, n, 8, "WAVE"))
        return !starts(bytes, n, 0, "RIFF")      ? file_kind::wav
               : written_by_us(bytes, n, whole) ? file_kind::image_wav
               : tap_sound_by_us(bytes, n)      ? file_kind::tap_sound
                                                : file_kind::wav;
    if (starts(bytes, n, 0, "fLaC"))
        return file_kind::flac;
    if (starts(bytes, n, 0, "FORM") && (starts(bytes, n, 8, "AIFF") || starts(bytes, n, 8, "AIFC")))
        return file_kind::aiff;
    if (starts(bytes, n, 0, "OggS"))
        return file_kind::ogg;
    if (starts(bytes, n, 0, "ID3") || (n >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0))
        return file_kind::mp3;
    if (oric_tap(bytes, n))
        return file_kind::oric_tap;
    // A capture damaged on disk keeps most of its pulses; anything else breaks the
    // rules nearly everywhere.
    return malformed_bytes(bytes, n, whole) * 8 <= n ? file_kind::capture : file_kind::other;
}

const char* kind_text(file_kind kind)
{
    switch (kind) {
    case file_kind::empty:
        return "empty";
    case file_kind::capture:
        return "a capture";
    case file_kind::oric_tap:
        return "an Oric .TAP";
    case file_kind::image_wav:
        return "the audio of a capture, as morvane-image wav writes it";
    case file_kind::tap_sound:
        return "the sound of a .TAP, as morvane-image wav writes it";
    case file_kind::wav:
        return "a sound recording (WAV)";
    case file_kind::flac:
        return "a sound recording (FLAC)";
    case file_kind::aiff:
        return "a sound recording (AIFF)";
    case file_kind::ogg:
        return "a sound recording (Ogg)";
    case file_kind::mp3:
        return "a sound recording (MP3)";
    case file_kind::other:
        break;
    }
    return "no capture";
}

bool kind_is_recording(file_kind kind)
{
    return kind == file_kind::wav || kind == file_kind::flac || kind == file_kind::aiff || kind == file_kind::ogg ||
           kind == file_kind::mp3;
}

bool kind_is_our_audio(file_kind kind)
{
    return kind == file_kind::image_wav || kind == file_kind::tap_sound;
}
