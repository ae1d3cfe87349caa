/*
 * Plays the sending side of a clocked handshake, moved on only by the receiver's port accesses.
 * The first 0xFF write starts it; for each bit, reads then count down a gap, the clock rises, a
 * 0x00 write takes the bit and a 0xFF write ends the acknowledge. Reads, writes and key polls
 * check the phase and throw when out of turn. One seeded generator makes the draws, so the same
 * seed, options and accesses repeat a run.
 */
#include "sender_model.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

sender_model::sender_model(std::vector<bool> bits_to_send, sender_options options)
    : bits(std::move(bits_to_send)), opt(options), rng(options.seed)
{
}

// Both ends can come up, and low must not exceed high, so max_gap has to be at least 1.
int sender_model::random_in(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(rng);
}

void sender_model::assert_next_bit()
{
    const bool bit = bits[acknowledged];
    settle = opt.late_data && random_in(0, 1) == 1;
    data = settle ? !bit : bit; // a line still on its old level until after the first read
    clock = true;
    shown = false;
    drop = opt.early_drop && random_in(0, 3) == 0;
    phase = phase_asserted;
}

void sender_model::release()
{
    clock = false;
    phase = phase_released;
    countdown = random_in(1, opt.max_gap);
}

std::uint8_t sender_model::on_read()
{
    if (phase == phase_before_idle)
        throw protocol_violation("status read before the first idle write");
    if (phase == phase_acking)
        throw protocol_violation("status read during the acknowledge (read " + std::to_string(reads) + ")");
    ++reads;

    // Built before the switch below, so a change of phase shows only on the next read: with
    // countdown 1 this read still reports the clock low, the following one high.
    std::uint8_t status = static_cast<std::uint8_t>((clock ? 0x80 : 0) | (data ? 0x08 : 0));
    // 0x77 leaves out 0x80 and 0x08, so noise cannot alter clock or data.
    if (opt.noise)
        status |= static_cast<std::uint8_t>(random_in(0, 255) & 0x77);

    // What the sender does after this read.
    switch (phase) {
    case phase_released:
        if (--countdown > 0)
            break;
        if (acknowledged < bits.size()) {
            assert_next_bit();
        } else {
            phase = phase_done;
            done_at_read = reads;
        }
        break;
    case phase_asserted:
        if (clock && !shown) {
            shown = true;
            if (settle)
                data = bits[acknowledged];
            // shown stays set, so the receiver may still acknowledge a clock that has dropped.
            if (drop)
                clock = false;
        }
        break;
    case phase_holding:
        if (--countdown == 0)
            release();
        break;
    default:
        break;
    }
    return status;
}

void sender_model::on_write(std::uint8_t value)
{
    if (value != 0x00 && value != 0xFF)
        throw protocol_violation("data register written with " + std::to_string(value));
    if (phase == phase_before_idle) {
        if (value != 0xFF)
            throw protocol_violation("acknowledge before the first idle write");
        phase = acknowledged < bits.size() ? phase_released : phase_done;
        countdown = random_in(1, opt.max_gap);
        done_at_read = 0;
        return;
    }
    if (value == 0x00) {
        if (phase != phase_asserted || !shown)
            throw protocol_violation("acknowledge without a clock (read " + std::to_string(reads) + ")");
        ++acknowledged;
        phase = phase_acking;
        return;
    }
    if (phase == phase_acking) {
        phase = phase_holding;
        // A hold of 2 keeps the clock up for two more reads, the second of which calls release.
        countdown = random_in(0, opt.max_hold);
        if (countdown == 0 || !clock) // !clock: dropped before the sample
            release();
    }
}

bool sender_model::on_key()
{
    if (phase == phase_before_idle)
        throw protocol_violation("keyboard polled before the first idle write");
    ++key_polls;
    if (opt.key_at_read >= 0)
        return reads >= opt.key_at_read;
    // Time is counted in reads, not polls: bits done at read 40 with key_delay 2 give a key from
    // read 42 on.
    return phase == phase_done && reads >= done_at_read + opt.key_delay;
}

std::unique_ptr<sender_model> scripted_sender(const std::string& path, std::uint32_t seed)
{
    std::vector<bool> bits;
    if (!path.empty()) {
        std::ifstream in(path);
        // Other characters, such as newlines, are skipped; a file that cannot be opened gives no
        // bits.
        for (std::istreambuf_iterator<char> c(in), end; c != end; ++c)
            if (*c == '0' || *c == '1')
                bits.push_back(*c == '1');
    }
    sender_options opt;
    opt.seed = seed;
    opt.noise = opt.late_data = opt.early_drop = true;
    return std::make_unique<sender_model>(std::move(bits), opt);
}
