// The files stage: one format's tape bits, read as files. A reader hunts for a leader
// (sync bytes), then takes the 0x24, the header, the name and its 0x00, the gap and the
// data, byte by byte through the framer; the header's length bounds the data, and so
// does the next leader. Bytes framed outside any file are strays. The repairs stage
// puts right what the spots allow once a file's bytes are read.
#pragma once

#include <cstdint>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/decoder/frames.h"
#include "tape/decoder/repairs.h"

namespace decoder {

constexpr std::uint64_t lookahead = 1400; // tape bits a reader sees past its place
constexpr std::size_t max_data = 65536;

// The hunt for a file (hunt.cpp): a run of bytes framed outside any file, and a leader.
struct hunt_state {
    std::size_t run_bytes = 0, run_after_sync = 0; // bytes, and bytes from its first sync byte on
    std::uint64_t run_first = 0, run_last = 0;
    unsigned run_first_frame = 0; // the run's first frame, and every flag its bits carry
    std::uint8_t run_first_flags = 0;
    mark run_mark;
    mark leader_mark;
    int syncs = 0;
    std::vector<std::uint8_t> run_values; // the run's first bytes, for its stray
};

// The file being read (file_read.cpp), from its 0x24 to the end of its data.
struct file_state {
    found_file current;
    std::size_t header_bytes = 0;
    std::size_t expected = 0;
    bool length_doubtful = false;
    losses loss;                  // places in the data where bytes may have been lost
    bool phantom_first = false;
    bool taking_doubtful = false; // the byte being taken came after a change of alignment
    long doubt_spot = -1;         // the spot of the first change of alignment in a header or name
    unsigned address_doubt = 0;   // header bytes 4 to 7 whose parity failed (bit 8: bytes shifted)
    bool at_image_end = false;
    mark gap_from;                // the end of the name's last frame, where the gap began
};

// Finds files in one format's tape bits, pushed to it as they come: the files it found
// go to `out`, what it framed outside them to `s`. The bits and the place in them are
// its own; the hunt and the file being read each have their state and their file.
struct file_reader {
    file_reader(tape_format f, std::vector<found_file>* out, std::vector<stray>* s)
        : format(f), found(out), strays(s), bits(f == tape_format::slow) {}

    // Fast format: a block of n waves, each a tape bit.
    void take_block(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n);
    // Slow format: n alike tape bits, bit i at image bit min(bit_cap, bit0 + i * bit_step)
    // with min(longs_cap, longs0 + i * longs_step) long waves before it.
    void push_run(std::uint8_t flags, std::uint64_t n, std::uint64_t bit0, std::uint64_t bit_step, std::uint64_t bit_cap,
                  std::uint64_t longs0, std::uint64_t longs_step, std::uint64_t longs_cap);
    // The bits have all come; `end` is where the image ends.
    void finish(mark end);
    // The source's last waves, up to this many, may be 1s that the capture added to
    // complete its last byte (a pulse image, the capture buffer): a frame that needs
    // them may not have arrived whole.
    std::uint64_t padded_waves = 0;
    // The source's positions in an image bit's time (1/4800 s): to weigh a stretch of
    // the source against the bytes it could hold.
    double positions_per_image_bit = 1;
    // Reading a file (not hunting for one).
    bool reading() const { return stage != hunting; }

private:
    tape_format format;
    std::vector<found_file>* found;
    std::vector<stray>* strays;
    bit_window bits;
    std::uint64_t pos = 0;
    bool finishing = false;

    enum stage_t { hunting, leader, header, name, gap, data } stage = hunting;

    // the frame being built on: the start of the last one taken
    std::uint64_t last = 0;
    hunt_state outside;
    file_state file;
    framer fr{bits};

    bool in_file() const { return stage == header || stage == name || stage == gap || stage == data; }
    long file_byte() const;
    // The damage a frame at c carries, for the byte it gives; returns the byte's value.
    std::uint8_t judge(std::uint64_t c, long at_byte);
    void push(std::uint8_t flags, mark m);
    // What `while (pos < until) act();` does, with the usual moves taken in a loop of their own.
    void run_until(std::uint64_t until);
    // Data bytes in a row whose frames are clean and in their place, none the last one
    // nor a sync byte: what in_data would take without a word to say. False if none.
    bool data_run(std::uint64_t until);
    // One move: a bit while hunting, a byte in a file.
    void act();
    // Where a reader may go on its own: as far as it can still look ahead.
    std::uint64_t safe_end() const { return finishing ? bits.end() : bits.end() - std::min(bits.end(), lookahead / 2); }
    // Once the bits have all come, the tape bits from here on may be the capture's own
    // 1s: set by finish().
    std::uint64_t sure_end = UINT64_MAX;
    // A frame's value is whole once its start bit, 8 data bits and parity have come.
    static constexpr std::uint64_t frame_value_bits = 10;
    bool arrived_whole(std::uint64_t c) const { return c + frame_value_bits <= sure_end; }
    // hunt.cpp
    void hunt();
    void end_run();
    void note_leader_alone();
    void in_leader();
    // file_read.cpp
    void open_file(std::uint64_t dollar_at, std::uint64_t sync_at);
    // Takes the next byte of a header or a name; false when there was none.
    template <class Take> bool take_bytes(int want, std::uint64_t ones_limit, Take take);
    void in_header_or_name();
    void in_gap();
    void take_data(const step& r);
    // Bytes that the byte clock says were lost where the frames lost their alignment: the
    // bits between the last frame and the new one hold more byte periods than bytes were
    // read there. They are missing here, placeholders keep the later bytes' addresses.
    // (A run of 1s as long as a byte there is silence, whose length counts no bytes.)
    void missing_by_clock(const step& r);
    void in_data();
    void end_data(mark where);
};

} // namespace decoder
