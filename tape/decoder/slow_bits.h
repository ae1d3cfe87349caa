// The slow bits stage: slow-format waves into tape bits, pushed to the slow files
// reader. Runs of alike waves into tape bits. A run too short to be a bit between
// two runs of the other kind is a wave or two read wrong: it joins them. An inverted
// signal makes every run of short waves one short and every run of long ones one long;
// that is seen over the runs and allowed for.
#pragma once

#include <cstdint>
#include <vector>

#include "tape/decoder/decode.h"
#include "tape/decoder/frames.h"

namespace decoder {

struct file_reader;

struct slow_bits {
    // The tape bits go to this reader, their positions spaced as `clock` says.
    slow_bits(file_reader* r, const source_clock* c) : reader(r), clock(c) {}
    // A block of waves. Where they change between short and long more often than any
    // slow signal does (a fast signal, noise), they are one run that frames nothing.
    void waves(const std::uint8_t* flags, const std::uint64_t* offsets, std::size_t n);
    // The waves have all come.
    void finish();
    std::uint64_t longs = 0; // long waves so far (a slow long wave lasts longer than an image gives it)

private:
    file_reader* reader;
    const source_clock* clock;
    struct run {
        int value = -1;
        std::uint64_t length = 0;
        mark start;
        std::uint64_t first_wave = 0; // its number among the waves
        bool merged = false;
        bool malformed = false;
        std::uint64_t outvoted = 0; // waves of the other kind joined into it
    };
    run current, queue[4];
    int queued = 0;
    int polarity = 0; // > 0: inverted
    std::uint64_t latest = 0; // the image bit of the latest wave: no bit of a run lies past it
    int slow_nearby = 0;      // blocks to go since one that looked like a slow signal
    bool pending_doubt = false;

    void wave(int bit, std::uint64_t offset, bool malformed, std::uint64_t number);
    // Where positions are not an image's: the latest waves by their number, each with its
    // place in an image and its position, so that a place found in a run is a position.
    struct placed {
        std::uint64_t nominal, position;
    };
    static constexpr std::uint64_t history = std::uint64_t{1} << 16;
    std::vector<placed> placed_waves;
    std::uint64_t waves_seen = 0, nominal_seen = 0;
    std::uint64_t position_of(std::uint64_t nominal, std::uint64_t from_wave) const;
    static bool noise(const run& r) { return r.length < (r.value == 1 ? 4u : 2u); }
    // How far a run is from a whole number of bits.
    static std::uint64_t error(std::uint64_t length, int value);
    // Runs i, i + 1 and i + 2 become one.
    void join(int i);
    void close();
    // last: the run the image ends in, cut short where the capture stopped.
    void emit(const run& r, bool last = false);
};

} // namespace decoder
