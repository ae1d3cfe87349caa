/*
 * Simulates the port and the keyboard, answering from a fixed script or from a sender_model, and
 * records the accesses in one trace. sim_play or sim_drive comes first: each replaces the whole
 * shared state, including a hook set earlier. After that, writes, reads and key polls go to the
 * sender if there is one; otherwise the handshake order is checked here and a breach throws
 * protocol_violation.
 */
#include "sim_port.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "control/control.h"
#include "link/link.h"

namespace {

struct sim_state {
    port_script script;
    // Not owned, so the sender must outlive the run; null means the script answers.
    sender_model* sender = nullptr;
    std::size_t next_read = 0;
    long reads = 0;
    bool idle_written = false;
    bool acking = false;
    bool clock_seen = false;
    bool failed = false;
    std::vector<port_access> trace;
    std::function<void()> before_first_read;
    long status_reads = 0;
};

sim_state sim;

void log(char kind, int value)
{
    sim.trace.push_back({kind, value, capture_length});
}

} // namespace

void sim_play(const port_script& script)
{
    sim = sim_state{};
    sim.script = script;
}

void sim_drive(sender_model& sender)
{
    sim = sim_state{};
    sim.sender = &sender;
}

const std::vector<port_access>& sim_trace()
{
    return sim.trace;
}

std::string sim_trace_text()
{
    std::string text;
    for (const port_access& a : sim.trace) {
        char item[16];
        // The mask keeps the value to two digits, so an item such as ", R 88" fits the 16 bytes.
        std::snprintf(item, sizeof item, "%s%c %02X", text.empty() ? "" : ", ", a.kind, a.value & 0xFF);
        text += item;
    }
    return text;
}

void reset_program_state()
{
    std::memset(capture_buffer, 0, sizeof capture_buffer);
    capture_length = 0;
    bit_acc = 0;
    bit_count = 0;
    image_file = nullptr;
    port_error = nullptr;
}

void write_data(std::uint8_t value)
{
    // Logged before the checks, so a rejected write is in the trace; a rejected read is not.
    log('W', value);
    if (sim.sender != nullptr) {
        sim.sender->on_write(value);
        return;
    }
    if (value != 0x00 && value != 0xFF)
        throw protocol_violation("data register written with " + std::to_string(value));
    if (!sim.idle_written && value != 0xFF)
        throw protocol_violation("acknowledge before the first idle write");
    if (value == 0x00 && !sim.clock_seen)
        throw protocol_violation("acknowledge without a clock: " + sim_trace_text());
    sim.idle_written = true;
    sim.acking = value == 0x00;
    if (value == 0xFF)
        sim.clock_seen = false;
}

long sim_status_reads()
{
    return sim.status_reads;
}

void sim_before_first_read(std::function<void()> hook)
{
    sim.before_first_read = std::move(hook);
}

std::uint8_t read_status()
{
    // The count goes up before the hook runs, so a hook that reads the status itself does not
    // start itself again.
    if (sim.status_reads++ == 0 && sim.before_first_read)
        sim.before_first_read();
    if (sim.sender != nullptr) {
        const std::uint8_t status = sim.sender->on_read();
        log('R', status);
        return status;
    }
    if (!sim.idle_written)
        throw protocol_violation("status read before the first idle write");
    if (sim.acking)
        throw protocol_violation("status read during the acknowledge: " + sim_trace_text());
    // Once port_fails has been read, further reads give 0 without throwing, even past the end of
    // the script.
    if (sim.failed || sim.next_read >= sim.script.status.size()) {
        if (!sim.failed)
            throw protocol_violation("status read past the end of the script: " + sim_trace_text());
        log('R', 0);
        return 0;
    }
    const int status = sim.script.status[sim.next_read++];
    // Counts the script entries used, a failing one included; key_from_read is measured against
    // it, so 3 gives a key once three entries are read.
    ++sim.reads;
    if (status == port_fails) {
        sim.failed = true;
        port_error = "the simulated port failed";
        log('R', 0);
        return 0;
    }
    if (status & status_clock)
        sim.clock_seen = true;
    log('R', status);
    return static_cast<std::uint8_t>(status);
}

bool key_waiting()
{
    bool key;
    if (sim.sender != nullptr) {
        key = sim.sender->on_key();
    } else {
        if (!sim.idle_written)
            throw protocol_violation("keyboard polled before the first idle write");
        key = sim.script.key_from_read >= 0 && sim.reads >= sim.script.key_from_read;
    }
    log('K', key);
    return key;
}
