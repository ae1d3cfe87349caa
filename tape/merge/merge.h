// Several passes of one tape, each decoded on its own, merged into one set of files:
// every byte taken from a pass where it is sound, the majority where sound bytes
// disagree, and what no pass settles left in doubt.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "tape/decoder/decode.h"

// The stretches [from, to) of a decoded file's .TAP layout (sync bytes, 0x24, header,
// name, 0x00, data) that its spots leave in doubt, as they come: they may overlap.
std::vector<std::pair<long, long>> doubt_spans(const found_file& f);

// The same, one flag per byte of the layout.
std::vector<bool> bytes_in_doubt(const found_file& f);

// Bytes of a merged file put right from another pass than the one it is laid out from.
struct merge_mend {
    long file_byte = 0; // in the merged file's .TAP layout
    std::size_t count = 0;
    std::size_t pass = 0; // the pass they came from
};

struct merge_doubt {
    enum reason_t {
        unsound,  // no pass has these bytes sound
        tie,      // sound passes disagree, and no value has a majority
        missing,  // no pass has them at all: the data ended early in every pass
        outvoted, // sound passes disagree: the majority's value is kept, but a sound reading was overruled
    } reason;
    long file_byte = 0;
    std::size_t count = 0;
    std::size_t majority = 0, minority = 0; // outvoted: the passes for the value kept, and against it
};

struct merged_file {
    found_file file;                 // the pass it is laid out from, with the merged bytes
    std::size_t base = 0;            // that pass
    std::vector<std::size_t> passes; // every pass it was found in, in order
    std::vector<merge_mend> mends;
    std::vector<merge_doubt> doubts;
    std::size_t bytes_in_doubt = 0;  // the doubts' bytes, missing ones included
};

struct merged_tape {
    std::vector<merged_file> files; // in tape order
    // Fragments and leaders without a header, in some pass, where no pass found a file:
    // files that may be lost.
    std::size_t unexplained = 0;
    // Two passes or more and no file found in two of them: passes of different tapes?
    bool no_file_in_common = false;
};

// Files are matched across passes by their order, names and headers; a file found in
// one pass only is kept.
merged_tape merge_passes(const std::vector<tape_report>& passes);

// The merged report's summary: runs mended, bytes in doubt, data bytes.
struct merged_summary {
    std::size_t mended = 0, in_doubt = 0, data_bytes = 0; // in_doubt: bytes
    std::size_t spots_in_doubt = 0;                        // the runs of them
};
merged_summary summarise(const merged_tape& tape);

// True when no merged byte is in doubt and nothing may be lost: the exit status 0.
bool merged_clean(const merged_tape& tape);
