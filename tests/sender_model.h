// A sender that follows the link protocol, as a state machine the receiver's port
// accesses step: each status read is one tick. It throws protocol_violation on what
// the protocol forbids, so a faulty receiver fails loudly.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

struct protocol_violation : std::logic_error {
    using std::logic_error::logic_error;
};

struct sender_options {
    std::uint32_t seed = 1;
    int max_gap = 3;         // reads with the clock released between bits, 1 to max_gap
    int max_hold = 2;        // reads the clock stays asserted after the acknowledge, 0 to max_hold
    bool noise = false;      // random levels on the status bits the receiver ignores
    bool late_data = false;  // data settles only after the read that first shows the clock
    bool early_drop = false; // now and then the clock is released before the sample
    // The key: pressed at this read (0 = typed ahead), or -1 for the end of the bits
    // plus key_delay reads.
    long key_at_read = -1;
    int key_delay = 2;
};

struct sender_model {
    explicit sender_model(std::vector<bool> bits_to_send, sender_options options = {});
    explicit sender_model(const std::vector<std::uint8_t>& bits_to_send, sender_options options = {})
        : sender_model(std::vector<bool>(bits_to_send.begin(), bits_to_send.end()), options)
    {
    }

    std::uint8_t on_read();
    void on_write(std::uint8_t value);
    bool on_key();

    std::vector<bool> bits;
    std::size_t acknowledged = 0;   // bits the receiver has taken
    long reads = 0;
    long key_polls = 0;
    bool finished() const { return phase == phase_done; }

private:
    enum phase_t { phase_before_idle, phase_released, phase_asserted, phase_acking, phase_holding, phase_done };
    int random_in(int low, int high);
    void assert_next_bit();
    void release();

    sender_options opt;
    std::mt19937 rng;
    phase_t phase = phase_before_idle;
    int countdown = 0;
    bool clock = false;
    bool data = true;
    bool shown = false;     // a read has shown the current clock
    bool settle = false;    // the true data bit goes on the line after this read
    bool drop = false;      // release the clock right after the first read showing it
    long done_at_read = -1;
};

// The sender that the test doubles of the port play: the bits of a file of '0' and '1'
// characters (none when path is empty), with noise, late data and early drops.
std::unique_ptr<sender_model> scripted_sender(const std::string& path, std::uint32_t seed);
