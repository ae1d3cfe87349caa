/*
 * Slips its own read and write functions into the bus of a simulated machine and passes each
 * access on to the functions that were there. On the way it notes accesses to page 3, and at the
 * sender's read of T1 it works out how long ago the tape's level changed. That same moment samples
 * the ring and the sent count, which give the backlog and the bits taken per wave. The start call
 * must come before the motor write, because the tape's clock is set from that write.
 */
#include "sender_watch.h"

#include <algorithm>
#include <cstdio>

#include "sender_labels.h"

namespace {

// One set for the whole program, as the bus functions find their watch and link here; the watch
// and the link must outlive the watching.
sender_watch* watching;
pc_link* watched_link;
cpu_bus plain_bus;

constexpr std::uint16_t via_orb = 0x0300, via_t1_low = 0x0304, via_pcr = 0x030C;
constexpr std::uint32_t sent_mask = 0xFFFFFF;
constexpr std::uint64_t silence_ns = 1984000; // T1's span: the sender's silence

std::uint16_t peek16(const oric& m, std::uint16_t at)
{
    return static_cast<std::uint16_t>(oric_peek(m, at) | oric_peek(m, static_cast<std::uint16_t>(at + 1)) << 8);
}

// A bit's place in the ring: its byte from the start, then the mask's bit from the top.
std::uint64_t ring_place(const oric& m, std::uint16_t ptr, std::uint16_t mask)
{
    // The shifts needed to bring the mask to 0x80 are the bit's place from the top: 0x20 takes
    // two, so bit 2. A mask of 0 counts as bit 0.
    int bit = 0;
    for (std::uint8_t v = oric_peek(m, mask); v != 0x80 && v != 0; v = static_cast<std::uint8_t>(v << 1))
        ++bit;
    return static_cast<std::uint64_t>(peek16(m, ptr) - sender::ring_start) * 8 + static_cast<std::uint64_t>(bit);
}

// The reader's place: its byte, then the bits given of it. A whole byte in hand (rbyte)
// holds its bits not yet given above an end mark; without one it goes by its mask.
std::uint64_t reader_place(const oric& m)
{
    const std::uint8_t shifted = oric_peek(m, sender::rbyte);
    if (shifted == 0)
        return ring_place(m, sender::rptr, sender::rmask);
    // The lowest set bit is the end mark, and the zeros below it are bits already shifted out.
    // 0xC0 has six, so 7 bits are given and one is left; 0x80 gives 8. Zero was dealt with above,
    // as this loop would not end on it.
    int given = 1;
    for (std::uint8_t v = shifted; (v & 1) == 0; v = static_cast<std::uint8_t>(v >> 1))
        ++given;
    return static_cast<std::uint64_t>(peek16(m, sender::rptr) - sender::ring_start) * 8 + static_cast<std::uint64_t>(given);
}

void remember(sender_watch& w, const oric& m)
{
    w.recent[w.recent_next++ % std::size(w.recent)] = {m.instruction_cycle, m.instruction_pc};
}

// The code that last touched the VIA before this cycle.
std::uint16_t last_access_before(const sender_watch& w, std::uint64_t cycle)
{
    // Unfilled entries have cycle 0 and pc 0, so with nothing earlier the answer is 0.
    std::uint64_t best = 0;
    std::uint16_t pc = 0;
    for (const sender_watch::access& a : w.recent)
        if (a.cycle < cycle && a.cycle >= best) {
            best = a.cycle;
            pc = a.pc;
        }
    return pc;
}

// The sender reads T1 at an edge: how long since the level changed, and the ring then.
void edge_timed(sender_watch& w, const oric& m)
{
    const tape_deck& deck = m.deck;
    const std::uint64_t now_ns = (m.instruction_cycle + 3) * 1000; // LDA abs reads on its 4th cycle
    std::uint64_t changes = 0;
    // Catches up with the deck: half_ns[half] is the length of the half wave that ends at
    // next_change_ns. Several changes may have passed since the last timing.
    while (w.half < deck.half_ns.size() && w.next_change_ns <= now_ns) {
        w.change_before_ns = w.last_change_ns;
        w.last_change_ns = w.next_change_ns;
        ++changes;
        if (++w.half < deck.half_ns.size())
            w.next_change_ns += deck.half_ns[w.half];
    }
    // T1 was read again with no new change: not an edge, so nothing is counted.
    if (changes == 0)
        return;
    // One wave is two changes, so a third means an edge went by untimed. The first timing is
    // exempt, as changes before it were not being timed yet.
    if (w.edges_timed > 0 && changes > 2)
        ++w.edges_missed;
    ++w.edges_timed;
    const double delay = static_cast<double>(now_ns - w.last_change_ns) / 1000;
    if (w.last_change_ns - w.change_before_ns > silence_ns) {
        ++w.edges_after_silence;
        w.latest_after_silence_us = std::max(w.latest_after_silence_us, delay);
    } else if (delay > w.latest_us) {
        w.latest_us = delay;
        w.latest_at_s = deck_tape_seconds(deck);
        w.latest_after = sender_code_at(last_access_before(w, w.last_change_ns / 1000));
    }
    if (w.last_change_ns - w.change_before_ns <= silence_ns) {
        w.earliest_us = std::min(w.earliest_us, delay);
        w.edges_late += delay > 14;
    }
    const std::uint64_t backlog = sender_backlog(m);
    const std::uint32_t sent = sender_bits_sent(m);
    if (backlog > 0 && !(w.pc_away && *w.pc_away)) {
        ++w.busy_waves;
        // The mask keeps the difference right when the 24-bit count wraps: from 0xFFFFFF to 2 is 3
        // bits.
        w.busy_bits += (sent - w.sent) & sent_mask;
        // Still the backlog at the previous timed edge, so it must be updated after this test.
        if (w.backlog >= 16) { // through the whole window before this edge
            ++w.deep_waves;
            w.deep_bits += (sent - w.sent) & sent_mask;
        }
    }
    w.backlog = backlog;
    w.sent = sent;
    w.largest_backlog = std::max(w.largest_backlog, backlog);
}

std::uint8_t watched_read(void*, std::uint16_t address)
{
    oric& m = watched_link->machine;
    if ((address & 0xFF00) == 0x0300) {
        // Until the motor is on, next_change_ns has no meaning.
        if (address == via_t1_low && m.instruction_pc == sender::edge && watching->motor_on_cycle != 0)
            edge_timed(*watching, m);
        remember(*watching, m);
    }
    return plain_bus.read(plain_bus.machine, address);
}

void watched_write(void*, std::uint16_t address, std::uint8_t value)
{
    oric& m = watched_link->machine;
    sender_watch& w = *watching;
    if ((address & 0xFF00) == 0x0300) {
        // The deck moves from the cycle after the motor's relay closes.
        if (address == via_orb && (value & oric_motor_pb) && w.motor_on_cycle == 0) {
            // Set at the first motor write alone; later ones leave the tape's clock as it is.
            w.motor_on_cycle = m.instruction_cycle + 3;
            w.next_change_ns = (w.motor_on_cycle + 1) * 1000 + (m.deck.half_ns.empty() ? 0 : m.deck.half_ns[0]);
        }
        // The edge that CB1 flags, changed once the sender has started the tape.
        if (address == via_pcr && w.motor_on_cycle != 0)
            ++w.edge_switches;
        remember(w, m);
    }
    plain_bus.write(plain_bus.machine, address, value);
}

} // namespace

void sender_watch_start(sender_watch& watch, pc_link& link, const bool* pc_away)
{
    watch = sender_watch{};
    watch.pc_away = pc_away;
    watching = &watch;
    watched_link = &link;
    // Must hold the original functions: a second start without sender_unwatch between would save
    // the watching ones, which would then call themselves.
    plain_bus = link.machine.cpu.bus;
    link.machine.cpu.bus.read = watched_read;
    link.machine.cpu.bus.write = watched_write;
}

void sender_unwatch(pc_link& link)
{
    // Another link's bus is left untouched.
    if (watched_link == &link) {
        link.machine.cpu.bus = plain_bus;
        watched_link = nullptr;
        watching = nullptr;
    }
}

std::string sender_code_at(std::uint16_t address)
{
    const sender::label* best = nullptr;
    // Takes the highest address that fits, so the labels need no order.
    for (const sender::label& l : sender::labels)
        if (l.address <= address && l.address >= sender::start && (!best || l.address > best->address))
            best = &l;
    if (!best)
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%s+%u", best->name, static_cast<unsigned>(address - best->address));
    return text;
}

bool sender_overflowed(const oric& machine)
{
    return oric_peek(machine, sender::overflow) != 0;
}

std::uint64_t sender_backlog(const oric& m)
{
    const std::uint64_t ring_bits = (static_cast<std::uint64_t>(oric_peek(m, sender::ring_top)) * 256 - sender::ring_start) * 8;
    const std::uint64_t w = ring_place(m, sender::wptr, sender::wmask);
    const std::uint64_t r = reader_place(m);
    // Adding the ring's size first keeps the unsigned difference from going below zero when the
    // writer has wrapped: writer at 10, reader 6 before the end, gives 16. Equal places count as
    // empty.
    return (w + ring_bits - r) % ring_bits;
}

namespace {

std::uint32_t peek24(const oric& m, std::uint16_t at)
{
    return static_cast<std::uint32_t>(oric_peek(m, at) | oric_peek(m, static_cast<std::uint16_t>(at + 1)) << 8 |
                                      oric_peek(m, static_cast<std::uint16_t>(at + 2)) << 16);
}

} // namespace

std::uint32_t sender_bits_sent(const oric& m)
{
    return peek24(m, sender::sent);
}

std::uint32_t sender_waves_lost(const oric& m)
{
    return peek24(m, sender::lost);
}

std::size_t mismatches(const std::vector<std::uint8_t>& got, std::size_t g, const std::vector<std::uint8_t>& want,
                       std::size_t w, std::size_t n)
{
    std::size_t wrong = 0;
    // Stops at the shorter end, and missing bits are no mismatch: 3 bits got against 5 wanted
    // compares 3. Callers must check the lengths themselves.
    for (std::size_t i = 0; i < n && g + i < got.size() && w + i < want.size(); ++i)
        wrong += got[g + i] != want[w + i];
    return wrong;
}
