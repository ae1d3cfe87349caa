// What a file is, told by its first bytes alone: a capture from morvane, an Oric .TAP,
// a sound recording, or something else. A name says nothing: both kinds of .tap end
// in .tap.
#pragma once

#include <cstddef>
#include <cstdint>

enum class file_kind {
    empty,       // no byte at all (an empty capture, or a new file)
    capture,     // a pulse image: every pulse 1,0 or 1,0,0
    oric_tap,    // sync bytes 0x16, then 0x24: what `tap` writes
    image_wav,   // a WAV that morvane-image wrote from a capture: two levels only
    tap_sound,   // a WAV that morvane-image wrote from a .TAP: its tag says so
    wav,         // a sound recording
    flac,
    aiff,
    ogg,
    mp3,
    other,
};

// How many bytes kind_of looks at.
constexpr std::size_t kind_sniff_bytes = 4096;

// The kind of a file from its first n bytes; `whole` when they are the whole file.
file_kind kind_of(const std::uint8_t* bytes, std::size_t n, bool whole);

// "an Oric .TAP", "a sound recording (WAV)", ...: for messages.
const char* kind_text(file_kind kind);

// A sound recording of any format (not one morvane-image wrote).
bool kind_is_recording(file_kind kind);
// Audio that morvane-image wav wrote: a capture's or a .TAP's.
bool kind_is_our_audio(file_kind kind);
