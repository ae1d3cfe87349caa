// The repairs stage: what a file's spots say once its bytes are read, and the repairs
// that follow from them: the damage log, where a shortfall of data bytes goes, a
// header address mended or rebuilt from the data's length, a name that went on past a
// silence, a byte too many dropped. They work on a found file and a few facts about its
// reading, never on the tape bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape/decoder/decode.h"
#include "tape/decoder/frames.h"

namespace decoder {

// The damage log: a spot at a file byte (as the .TAP counts them). A run of bytes with
// the same damage (malformed pulses, bytes out of step) is one spot with a count.
void note_spot(found_file& f, damage_kind kind, long at_byte, mark where, std::size_t count = 1,
               std::size_t never_came = 0);

// A place in a file's data where bytes may have been lost.
struct lost_event {
    std::size_t at = 0;    // data index after the bytes read in doubt
    std::size_t slots = 0; // bytes read in doubt there
    mark where;
    bool dropout = false;  // a lone long wave off the clock: how much it took, nothing says
};

// The places of one file, and the one its shortfall goes to: a dropout first, then the
// most bytes read in doubt, then the first.
struct losses {
    lost_event chosen;
    bool any = false;
    std::size_t places = 0;           // places added
    std::size_t first = 0, last = 0;  // the data indices of the first and the last
    mark first_where;
    void add(const lost_event& e);
};

// The data came out shorter than `wanted`: the shortfall as placeholders at the chosen
// loss, so that the bytes after it keep their addresses; or, with none, or when the
// capture cut the file off, "data ended early" at its end (`where` on the tape). With
// more than one place where bytes may have been lost, the shortfall may belong at any
// of them: a spot says so over the bytes from the first to the last.
// `least_byte`: the fewest source positions a byte takes, to tell a stretch too short
// for the bytes the placement puts in it.
void place_shortfall(found_file& f, std::size_t wanted, const losses& l, bool cut_off, mark where,
                     double least_byte);

// Spots this close together, one of them in doubt: the bytes between them are in
// doubt too, each such stretch one spot after the one it follows.
void doubt_dense_stretches(found_file& f);

// One more byte came after the data's last, right on the clock: a byte too many was
// taken. The first byte when it was a 0xFF framed by a lone long wave in the gap,
// otherwise the byte before the chosen loss's new alignment, goes; true if one did.
bool drop_extra_byte(found_file& f, bool phantom_first, const losses& l, mark where);

// A few bytes and a 0x00 read as data, then silence, where the header wants more
// (`expected`, unless its length is in doubt): they are the rest of the name. They go
// back into it, in doubt (`fallback` places the spot when no corrected end of name
// does); true if they did, and the data is still to come.
bool name_went_on(found_file& f, std::size_t expected, bool length_doubtful, mark fallback);

// Header address bytes whose parity failed: bits 4 to 7 of `address_doubt` (bit 8: the
// header was read off its alignment). With one of them, and the data's length bounded
// by silence, the length this byte with one bit changed announces shows the wrong bit:
// it is put right. True if it was.
bool mend_address(found_file& f, unsigned address_doubt);

// A header in doubt whose data was bounded by the next leader or silence: start and end
// rebuilt from the data's length, the address whose bytes passed parity kept.
void rebuild_length(found_file& f, unsigned address_doubt);

} // namespace decoder
