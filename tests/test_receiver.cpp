/*
 * Runs the receiver's bit loop against a simulated port and checks both what it captures and how
 * it handshakes. Status bytes come from a fixed script or from a sender model with random timing,
 * and port accesses are traced, so tests can count acknowledges and see when a byte was stored.
 * The capture lives in globals, so a run resets them, installs the script or sender, then idles
 * the line and receives.
 */
#include <gtest/gtest.h>

#include <random>

#include "link/link.h"
#include "tape/sources/pulse_decode.h"
#include "sim_port.h"
#include "test_helpers.h"

namespace {

// Counts acknowledges when asked for ('W', 0x00): a taken bit writes 0x00 once.
int count(char kind, int value)
{
    int n = 0;
    for (const port_access& a : sim_trace())
        n += a.kind == kind && a.value == value;
    return n;
}

void capture_script(const port_script& script)
{
    // The reset keeps bits of an earlier script out of this one, and the script must be in place
    // before the receiver reads the port.
    reset_program_state();
    sim_play(script);
    line_idle();
    receive_bits();
}

// The script of a sender that clocks these bits cleanly, then stops; the key comes
// at the first poll after the last release.
port_script clean_bits(const std::vector<std::uint8_t>& bits)
{
    port_script s;
    for (const std::uint8_t bit : bits) {
        // Bit 7 is the clock, bit 3 the data. A 1 becomes 0x88, 0x88, 0x08: clock seen, data
        // sampled, clock released.
        const int level = bit ? 0x08 : 0x00;
        s.status.insert(s.status.end(), {0x80 | level, 0x80 | level, level});
    }
    s.status.push_back(0x00);
    s.key_from_read = static_cast<long>(s.status.size());
    return s;
}

struct script_case {
    const char* what;
    port_script script;
    std::vector<std::uint8_t> bits; // captured, in order
};

TEST(Receiver, ScriptedEdgeCases)
{
    // The number after the status bytes is the read from which a key is waiting, 0 when typed
    // ahead. {0x88, 0x80, 0x00, 0x00} gives a 0: the first read only shows the clock, and bit 3 of
    // the second decides. A failing port ends the capture by itself, hence -1.
    const script_case cases[] = {
        {"no clock before the key", {{0x00}, 1}, {}},
        {"0x7F is no clock", {{0x7F}, 1}, {}},
        {"type-ahead, sender not started", {{0x00}, 0}, {}},
        {"second read 0x88 is a 1", {{0x80, 0x88, 0x00, 0x00}, 4}, {1}},
        {"second read 0x08 is a 1", {{0x80, 0x08, 0x00, 0x00}, 4}, {1}},
        {"second read 0x80 is a 0", {{0x88, 0x80, 0x00, 0x00}, 4}, {0}},
        {"second read 0x00 is a 0", {{0x88, 0x00, 0x00, 0x00}, 4}, {0}},
        {"second read 0x77 is a 0", {{0xFF, 0x77, 0x00, 0x00}, 4}, {0}},
        {"second read 0x7F is a 1", {{0xF7, 0x7F, 0x00, 0x00}, 4}, {1}},
        {"clock asserted at the start, key typed ahead", {{0x88, 0x88, 0x00, 0x00}, 0}, {1}},
        {"key pressed while a bit is taken", {{0x80, 0x88, 0x00, 0x00}, 1}, {1}},
        {"release never seen: one clock", {{0x88, 0x88, 0x80, 0x80, 0x80, 0x00, 0x00}, 7}, {1}},
        {"clock never released, a key ends it", {{0x80, 0x80, 0x80, 0x80, 0x80}, 5}, {0}},
        {"port fails at the sample", {{0x88, 0x08, 0x00, 0x80, port_fails}, -1}, {1}},
        {"port fails while waiting", {{0x80, 0x80, 0x00, port_fails}, -1}, {0}},
    };
    for (const script_case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_script(c.script);
        EXPECT_EQ(captured_bits(), c.bits) << sim_trace_text();
        EXPECT_EQ(count('W', 0x00), static_cast<int>(c.bits.size()));
        EXPECT_EQ(sim_trace().back().kind == 'W' ? sim_trace().back().value : 0xFF, 0xFF);
        int last_write = 0xFF;
        for (const port_access& a : sim_trace())
            if (a.kind == 'W')
                last_write = a.value;
        EXPECT_EQ(last_write, 0xFF) << "the data lines stay high after the capture";
    }
}

TEST(Receiver, ByteIsStoredDuringItsAcknowledge)
{
    capture_script(clean_bits({1, 0, 0, 1, 0, 1, 1, 0}));
    ASSERT_EQ(capture_length, 1u);
    EXPECT_EQ(capture_buffer[0], 0x96);
    EXPECT_EQ(bit_count, 0);
    const std::vector<port_access>& t = sim_trace();
    int writes = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The kind is tested first so that only writes are counted. One at the start and two for
        // each of eight bits (0x00, then 0xFF) make 17.
        if (t[i].kind != 'W' || ++writes != 1 + 16) // the start, then the eighth bit's idle write
            continue;
        EXPECT_EQ(t[i].value, 0xFF);
        EXPECT_EQ(t[i].capture_length, 1u);
        EXPECT_EQ(t[i - 1].kind, 'W');
        EXPECT_EQ(t[i - 1].capture_length, 0u) << "not yet stored when the acknowledge began";
    }
    EXPECT_EQ(writes, 17);
}

TEST(Receiver, PadCaptureCompletesTheLastByte)
{
    capture_script(clean_bits({1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1}));
    pad_capture();
    ASSERT_EQ(capture_length, 2u);
    EXPECT_EQ(capture_buffer[0], 0xF0);
    // The leftover bits 101 take the high places and 1s fill the rest: 10111111.
    EXPECT_EQ(capture_buffer[1], 0xBF);
    EXPECT_EQ(bit_count, 0);

    for (const std::vector<std::uint8_t>& bits : {std::vector<std::uint8_t>{}, {0, 0, 0, 0, 0, 0, 0, 1}}) {
        capture_script(clean_bits(bits));
        const std::uint32_t before = capture_length;
        pad_capture();
        EXPECT_EQ(capture_length, before) << "a whole number of bytes needs no completion";
    }
}

TEST(Receiver, FullBufferEndsTheCaptureWithoutAcknowledgingMore)
{
    port_script s = clean_bits({1, 0, 1, 0, 1, 0, 1, 0});
    s.status.pop_back();
    s.status.insert(s.status.end(), {0x88, 0x88, 0x00, 0x00}); // a ninth clock
    // capture_script would not do here: capture_length has to be set after the reset and before
    // the first bit, leaving room for one byte.
    reset_program_state();
    capture_length = capture_capacity - 1;
    sim_play(s);
    line_idle();
    receive_bits();
    EXPECT_EQ(capture_length, capture_capacity);
    EXPECT_EQ(capture_buffer[capture_capacity - 1], 0xAA);
    EXPECT_EQ(bit_count, 0);
    EXPECT_EQ(count('W', 0x00), 8);
    // Seven bits take three reads each; the eighth takes two, clock and sample, as its release is
    // not waited for: 23.
    EXPECT_EQ(sim_status_reads(), 7 * 3 + 2) << "the capture ends at the idle write that filled it";
    pad_capture();
    EXPECT_EQ(capture_length, capture_capacity);
}

// Random streams through a sender with random pacing, noise, late data and early
// releases: the image must decode to exactly what was sent, then the completion.
TEST(Receiver, RoundTripThroughTheImage)
{
    std::mt19937 rng(20261222);
    for (int run = 0; run < 300; ++run) {
        std::vector<std::uint8_t> bits(run == 0 ? 0 : rng() % 200);
        // Every third run is cut to whole bytes (29 bits become 24), where padding must add
        // nothing.
        if (run % 3 == 0)
            bits.resize(bits.size() / 8 * 8);
        for (std::uint8_t& b : bits)
            b = rng() & 1;
        sender_options opt;
        opt.seed = rng();
        opt.max_gap = 1 + rng() % 5;
        opt.max_hold = rng() % 4;
        opt.noise = rng() & 1;
        opt.late_data = rng() & 1;
        opt.early_drop = rng() & 1;
        SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(bits.size()) + " bits");

        reset_program_state();
        sender_model sender(bits, opt);
        sim_drive(sender);
        line_idle();
        receive_bits();
        pad_capture();
        EXPECT_EQ(sender.acknowledged, bits.size());

        const pulse_decoding decoded = decode_pulses(image_of_capture());
        ASSERT_TRUE(decoded.well_formed);
        std::vector<std::uint8_t> expected = bits;
        // 13 bits grow to 16 with three 1s, as pad_capture completes the last byte.
        expected.resize((bits.size() + 7) / 8 * 8, 1);
        EXPECT_EQ(decoded.bits, expected);
    }
}

} // namespace
