/*
 * Checks the pulse writer against fixed bytes, against the same pulses sent one by one through
 * emit_pulse, and against decode_pulses reading them back. A captured 1 becomes the bits 10 and a
 * 0 becomes 100, high bit first, and the last byte is filled up with 1s. The tests that use the
 * program's globals (the capture buffer and its length, the bit accumulator and its count,
 * image_file) reset them first, and those that open image_file themselves close it and set it back
 * to null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image/pulses.h"
#include "tape/sources/pulse_decode.h"
#include "sim_port.h"
#include "test_helpers.h"

namespace {

// The copy checks no bound, so bytes must fit in capture_capacity. The reset comes first, so that
// it cannot undo what is loaded here.
void set_capture(const std::vector<std::uint8_t>& bytes)
{
    reset_program_state();
    std::copy(bytes.begin(), bytes.end(), capture_buffer);
    capture_length = static_cast<std::uint32_t>(bytes.size());
}

struct worked_example {
    std::vector<std::uint8_t> capture;
    std::vector<std::uint8_t> image;
    int completion_bits;
};

// 0x16 is 00010110, so its pulses are 100 100 100 10 100 10 10 100: 21 bits. Three 1s complete the
// third byte, which gives 92 52 A7 and completion_bits 3.
const worked_example examples[] = {
    {{}, {}, 0},
    {{0x16}, {0x92, 0x52, 0xA7}, 3},
    {{0x00}, {0x92, 0x49, 0x24}, 0},
    {{0xFF}, {0xAA, 0xAA}, 0},
    {{0xFE}, {0xAA, 0xAA, 0x7F}, 7},
    {{0x16, 0x16}, {0x92, 0x52, 0xA4, 0x92, 0x95, 0x3F}, 6},
    {{0x80, 0x01}, {0xA4, 0x92, 0x49, 0x24, 0x92, 0x4B}, 2},
};

TEST(PulseImage, WorkedExamplesByteForByte)
{
    for (const worked_example& ex : examples) {
        set_capture(ex.capture);
        const std::vector<std::uint8_t> image = image_of_capture();
        EXPECT_EQ(image, ex.image) << "capture of " << ex.capture.size() << " bytes";
        EXPECT_EQ(bit_count, 0);
        EXPECT_EQ(decode_pulses(image).completion_bits, ex.completion_bits);
    }
}

// The one encoder that the writer's table, tap_to_wav, wav and the generators share:
// the writer's bytes when completed with 1s; with 0s, only the completion differs.
TEST(PulseImage, TheEncoderCompletesAsItsCallerAsks)
{
    for (const worked_example& ex : examples) {
        std::vector<std::uint8_t> ones, zeros;
        pulse_packer with_ones, with_zeros;
        unsigned length = 0;
        for (const std::uint8_t byte : ex.capture) {
            length += captured_byte_length(byte);
            for (unsigned weight = 0x80; weight != 0; weight >>= 1) {
                with_ones.wave((byte & weight) != 0, [&](std::uint8_t b) { ones.push_back(b); });
                with_zeros.wave((byte & weight) != 0, [&](std::uint8_t b) { zeros.push_back(b); });
            }
        }
        with_ones.complete(1, [&](std::uint8_t b) { ones.push_back(b); });
        with_zeros.complete(0, [&](std::uint8_t b) { zeros.push_back(b); });
        EXPECT_EQ(ones, ex.image) << "capture of " << ex.capture.size() << " bytes";
        EXPECT_EQ((length + 7) / 8, ex.image.size());
        std::vector<std::uint8_t> expected = ex.image;
        // Clears the low completion_bits bits of the last byte: with 3 of them, 0xA7 becomes 0xA0.
        // An empty image has no last byte to change.
        if (!expected.empty())
            expected.back() = static_cast<std::uint8_t>(expected.back() & ~((1u << ex.completion_bits) - 1));
        EXPECT_EQ(zeros, expected);
    }
}

TEST(PulseImage, WhatTheAccumulatorHeldBeforeDoesNotShow)
{
    for (const std::uint8_t leftover : {0x00, 0x5A, 0xFF}) {
        set_capture({0x16});
        bit_acc = leftover;
        EXPECT_EQ(image_of_capture(), (std::vector<std::uint8_t>{0x92, 0x52, 0xA7}));
    }
}

TEST(PulseImage, AnyNonzeroBitIsTheOnePulse)
{
    reset_program_state();
    image_file = std::tmpfile();
    for (const int bit : {0x40, 1, 0x80, 0x01})
        emit_pulse(bit); // four pulses 1,0: the byte 0xAA
    EXPECT_EQ(bit_count, 0);
    pad_image();
    EXPECT_EQ(read_stream(image_file), (std::vector<std::uint8_t>{0xAA}));
    std::fclose(image_file);
    image_file = nullptr;
}

// The writer goes a byte of capture at a time and writes in blocks: the bytes must be
// those of the pulses written one by one, across block boundaries and whatever the
// accumulator held.
TEST(PulseImage, SameBytesAsPulseByPulse)
{
    std::mt19937 rng(42);
    // A captured byte makes two to three image bytes, so 1365 bytes give at most 4095 and 1366 at
    // most 4098, either side of 4096.
    for (const std::size_t length : {1u, 2u, 7u, 1365u, 1366u, 4095u, 4096u, 9000u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        std::vector<std::uint8_t> capture(length);
        // At least about a quarter of the bytes are 0xFF or 0x00, the shortest and the longest in
        // pulses.
        for (std::uint8_t& b : capture)
            b = static_cast<std::uint8_t>(rng() % 4 == 0 ? (rng() & 1 ? 0xFF : 0x00) : rng());
        set_capture(capture);
        bit_acc = static_cast<std::uint8_t>(rng());
        const std::vector<std::uint8_t> image = image_of_capture();

        set_capture(capture);
        image_file = std::tmpfile();
        for (const std::uint8_t byte : capture)
            for (unsigned weight = 0x80; weight != 0; weight >>= 1)
                emit_pulse(byte & weight);
        pad_image();
        EXPECT_EQ(image, read_stream(image_file));
        std::fclose(image_file);
        image_file = nullptr;
    }
}

TEST(PulseImage, FullBufferSizes)
{
    // 0xFF takes 8 x 2 = 16 bits and 0x00 takes 8 x 3 = 24, so the two sizes are two and three
    // times the same capacity of 810000 bytes.
    for (const auto& [fill, size] : {std::pair{0xFF, 1620000u}, std::pair{0x00, 2430000u}}) {
        reset_program_state();
        std::memset(capture_buffer, fill, capture_capacity);
        capture_length = capture_capacity;
        const std::vector<std::uint8_t> image = image_of_capture();
        EXPECT_EQ(image.size(), size);
        const pulse_decoding decoded = decode_pulses(image);
        EXPECT_TRUE(decoded.well_formed);
        EXPECT_EQ(decoded.bits.size(), 8u * capture_capacity);
        EXPECT_EQ(decoded.bits.back(), fill & 1);
    }
}

} // namespace
