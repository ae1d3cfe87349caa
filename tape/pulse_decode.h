// Reading a pulse image back: each 1 opens a pulse, one 0 after it is a captured 1,
// two are a captured 0; 1s with no 0 after them up to the end are the completion.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct decoded_pulse {
    int bit;               // the captured bit, 0 or 1
    std::uint64_t offset;  // image bit where the pulse begins
    bool malformed;        // not 1,0 or 1,0,0: read as a 1 (no 0) or a 0 (three or more)
};

// Fed the image one bit at a time; hands each pulse on as soon as it has ended.
struct pulse_decoder {
    std::function<void(const decoded_pulse&)> on_pulse;

    void push(int image_bit);
    void push_byte(std::uint8_t byte);
    void finish(); // the end of the image
    std::uint64_t bits_seen = 0;
    int completion_bits = 0;

private:
    void emit(int bit, std::uint64_t offset, bool malformed_pulse);
    std::uint64_t ones = 0;        // 1s in a row not yet followed by a 0
    std::uint64_t first_one = 0;   // offset of the first of them
    int zeros = 0;                 // 0s after the open pulse's 1
    std::uint64_t open_offset = 0;
    bool open = false;
};

struct pulse_decoding {
    std::vector<std::uint8_t> bits; // captured bits, 0 or 1
    int completion_bits = 0;
    bool well_formed = true;
};

pulse_decoding decode_pulses(const std::vector<std::uint8_t>& image);
