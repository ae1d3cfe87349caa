// Each rule of the VIA that a sender relies on, once.
#include <gtest/gtest.h>

#include <functional>

#include "sim/via6522.h"

namespace {

// Checks the VIA model in three ways: single rules, bulk timer advance against single cycles, and
// the times at which CA1 is sampled. The rules sit in a table of a text and a predicate; each
// predicate drives a fresh chip through its registers, pins and ticks and returns whether the rule
// held. Many of them set flags directly, then compare the whole flag register, so a flag cleared
// or raised by mistake fails them too.
struct via_rule {
    const char* rule;
    std::function<bool(via6522&)> holds;
};

// Runs n cycles one by one; 0x10000 of them take a 16-bit counter once all the way round.
void ticks(via6522& via, int n)
{
    for (int i = 0; i < n; ++i)
        via_tick(via);
}

TEST(Via6522, Rules)
{
    const via_rule rules[] = {
        {"CB1 rising edge, PCR bit 4 set: flagged; the falling edge is not",
         [](via6522& v) {
             v.pcr = 0x10;
             via_set_cb1(v, false);
             const bool falling = v.ifr & via_cb1;
             via_set_cb1(v, true);
             return !falling && (v.ifr & via_cb1);
         }},
        {"CB1 falling edge, PCR bit 4 clear: flagged",
         [](via6522& v) {
             // No preparation is needed: a new chip has CB1 high and PCR bit 4 clear, so this
             // first call is already a falling edge.
             via_set_cb1(v, false);
             return (v.ifr & via_cb1) != 0;
         }},
        {"CA1 rising edge, PCR bit 0 set: flagged; a second edge before the clear changes nothing",
         [](via6522& v) {
             v.pcr = 0x01;
             via_set_ca1(v, false);
             via_set_ca1(v, true);
             via_set_ca1(v, false);
             via_set_ca1(v, true);
             return v.ifr == via_ca1;
         }},
        {"a read of ORB clears CB1",
         [](via6522& v) {
             v.ifr = via_cb1 | via_ca1;
             via_read(v, via_orb);
             return v.ifr == via_ca1;
         }},
        {"a write of ORB clears CB1",
         [](via6522& v) {
             v.ifr = via_cb1;
             via_write(v, via_orb, 0x40);
             return v.ifr == 0 && v.orb == 0x40;
         }},
        {"a read of ORA at offset 1 clears CA1",
         [](via6522& v) {
             v.ifr = via_ca1 | via_cb1;
             via_read(v, via_ora);
             return v.ifr == via_cb1;
         }},
        {"ORA at offset F leaves CA1 set, read or written",
         [](via6522& v) {
             v.ifr = via_ca1;
             via_read(v, via_ora_nh);
             via_write(v, via_ora_nh, 0x01);
             return v.ifr == via_ca1 && v.ora == 0x01;
         }},
        {"writing 1s to IFR clears those flags only",
         [](via6522& v) {
             v.ifr = via_ca1 | via_cb1 | via_t2;
             // Bit 7 of the written value names no flag of its own and must leave the others
             // alone.
             via_write(v, via_ifr, via_cb1 | 0x80);
             return v.ifr == (via_ca1 | via_t2);
         }},
        {"IER: bit 7 sets or clears; IFR bit 7 and the IRQ line follow the enabled flags",
         [](via6522& v) {
             v.ifr = via_cb1;
             // Enables T2 alone, so the pending CB1 flag must not raise the IRQ line or show as
             // bit 7 of IFR.
             via_write(v, via_ier, 0x80 | via_t2);
             const bool masked = !via_irq(v) && via_read(v, via_ifr) == via_cb1;
             via_write(v, via_ier, 0x80 | via_cb1);
             const bool raised = via_irq(v) && via_read(v, via_ifr) == (0x80 | via_cb1);
             // Without bit 7 the same write disables CB1 only: T2 stays enabled, and IER reads
             // back with bit 7 set.
             via_write(v, via_ier, via_cb1);
             return masked && raised && !via_irq(v) && via_read(v, via_ier) == (0x80 | via_t2);
         }},
        {"T1 one-shot: N+1 cycles to its flag, once; reading T1 low clears it",
         [](via6522& v) {
             via_write(v, via_t1cl, 10);
             // Writing the high byte starts the count. From 10, ten cycles reach 0 without a flag;
             // the eleventh wraps to 0xFFFF and sets it.
             via_write(v, via_t1ch, 0);
             ticks(v, 10);
             const bool early = v.ifr & via_t1;
             ticks(v, 1);
             // Looks at the high byte, because reading the low one would clear the flag being
             // tested.
             const bool on_time = (v.ifr & via_t1) && via_read(v, via_t1ch) == 0xFF;
             via_read(v, via_t1cl);
             // A full round takes the counter through 0 again, where a one-shot timer must not
             // flag a second time.
             ticks(v, 0x10000);
             return !early && on_time && !(v.ifr & via_t1);
         }},
        {"T1 free-running: a flag every N+2 cycles, counting from the latch again",
         [](via6522& v) {
             v.acr = 0x40;
             via_write(v, via_t1cl, 100);
             via_write(v, via_t1ch, 0);
             // With N = 100 the first flag comes at cycle 101. Cycle 102 reloads 100, cycle 202
             // reaches 0 and cycle 203 flags again, 102 cycles after the first.
             ticks(v, 101);
             // The flag would otherwise stay set and hide whether the second one came on time.
             via_write(v, via_ifr, via_t1);
             ticks(v, 101);
             const bool early = v.ifr & via_t1;
             ticks(v, 1);
             const bool flagged = v.ifr & via_t1;
             // One cycle after the flag the counter is back at the latch value, not at 0xFFFE.
             ticks(v, 1);
             return !early && flagged && via_read(v, via_t1cl) == 100;
         }},
        {"T2 one-shot: its high byte loads the counter from the low latch and clears the flag",
         [](via6522& v) {
             // Set beforehand so that the clearing by the high byte write can be seen.
             v.ifr = via_t2;
             via_write(v, via_t2cl, 0x34);
             via_write(v, via_t2ch, 0x02);
             return v.ifr == 0 && via_read(v, via_t2ch) == 0x02 && v.t2_counter == 0x0234;
         }},
        {"T2 one-shot: flagged once after N+1 cycles, counting on after 0; reading T2 low clears",
         [](via6522& v) {
             via_write(v, via_t2cl, 5);
             via_write(v, via_t2ch, 0);
             ticks(v, 5);
             const bool early = v.ifr & via_t2;
             ticks(v, 1);
             // Saved before the next line, whose read of T2 low clears the flag. Five cycles took
             // the counter to 0 and the sixth to 0xFFFF, hence the two 0xFF bytes.
             const bool flagged = v.ifr & via_t2;
             const bool counting = via_read(v, via_t2cl) == 0xFF && via_read(v, via_t2ch) == 0xFF;
             ticks(v, 0x10000);
             return !early && flagged && counting && !(v.ifr & via_t2);
         }},
        {"ports: outputs from OR where DDR is 1, the pins' own levels elsewhere",
         [](via6522& v) {
             v.pb_in = 0x08;
             // Only bit 3 of port B is an input: 0x50 from the register and 0x08 from the pin read
             // as 0x58. On port A the low half is output, so 0x0F from the register joins 0x30
             // from the pins as 0x3F.
             via_write(v, via_ddrb, 0xF7);
             via_write(v, via_orb, 0x50);
             via_write(v, via_ddra, 0x0F);
             via_write(v, via_ora, 0xFF);
             v.pa_in = 0x30;
             return via_read(v, via_orb) == 0x58 && via_read(v, via_ora_nh) == 0x3F;
         }},
        {"PCR 110 in bits 7-5 and 3-1 holds CA2 and CB2 low; 111 high",
         [](via6522& v) {
             // 0xCC is 1100 1100, which puts 110 in both fields; 0xEE is 1110 1110, which puts 111
             // in both. Bits 4 and 0, the edge choices, stay 0.
             via_write(v, via_pcr, 0xCC);
             const bool low = !via_ca2_high(v) && !via_cb2_high(v);
             via_write(v, via_pcr, 0xEE);
             return low && via_ca2_high(v) && via_cb2_high(v);
         }},
    };
    for (const via_rule& r : rules) {
        // A new chip for each rule, so no rule depends on the table's order.
        via6522 via;
        EXPECT_TRUE(r.holds(via)) << r.rule;
    }
}

// Timers moved many cycles at once end where as many single cycles take them: counters,
// flags and PB7, one-shot and free-running, across their zeros and reloads.
TEST(Via6522, AdvancingManyCyclesIsSteppingEach)
{
    // Chosen around the turning points: with 100 in T1, 100 cycles reach 0, 101 flag and 102
    // reload. The values near 65536 straddle a full round of a counter, and 200000 makes several.
    const std::uint64_t steps[] = {1, 2, 3, 7, 99, 100, 101, 102, 255, 1000, 65535, 65536, 65537, 200000};
    // One-shot, free-running, and free-running with T1 driving PB7.
    for (const std::uint8_t acr : {0x00, 0x40, 0xC0}) {
        for (const std::uint64_t n : steps) {
            via6522 a, b;
            for (via6522* v : {&a, &b}) {
                v->acr = acr;
                // Both chips get the same writes, so any difference afterwards comes from how the
                // cycles were run.
                via_write(*v, via_t1cl, 100);
                via_write(*v, via_t1ch, 0);
                via_write(*v, via_t2cl, 50);
                via_write(*v, via_t2ch, 0);
            }
            for (std::uint64_t i = 0; i < n; ++i)
                via_tick(a);
            via_advance(b, n);
            // Compares the fields themselves, since reading a counter's low byte through its
            // register would clear a flag. The armed and reload states count too: equal counters
            // alone would not ensure equal behaviour in the next cycle.
            EXPECT_TRUE(a.t1_counter == b.t1_counter && a.t2_counter == b.t2_counter && a.ifr == b.ifr &&
                        a.pb7 == b.pb7 && a.t1_armed == b.t1_armed && a.t2_armed == b.t2_armed &&
                        a.t1_reload == b.t1_reload)
                << "ACR " << int(acr) << ", " << n << " cycles";
        }
    }
}

// CA1 is sampled once a cycle: a level that changes back before the next sample is
// never seen; one that lasts across a sample is.
TEST(Via6522, Ca1IsSampledOnceACycle)
{
    // Takes a time in nanoseconds and gives the number of the first sample after it, with samples
    // at multiples of 1000. A change at exactly 1000 is too late for that sample and gets number
    // 2.
    EXPECT_EQ(via_ca1_sample_cycle(0), 1u);
    EXPECT_EQ(via_ca1_sample_cycle(999), 1u);
    EXPECT_EQ(via_ca1_sample_cycle(1000), 2u);
    // a pulse from 1100 to 1900 ns falls between the samples at 1000 and 2000
    EXPECT_EQ(via_ca1_sample_cycle(1100), via_ca1_sample_cycle(1900));
    // one from 1900 to 2100 spans the sample at 2000
    EXPECT_LT(via_ca1_sample_cycle(1900), via_ca1_sample_cycle(2100));
    // a whole cycle always spans one
    for (std::uint64_t start = 0; start < 3000; start += 37)
        EXPECT_LT(via_ca1_sample_cycle(start), via_ca1_sample_cycle(start + via_ca1_min_pulse_ns)) << start;
}

} // namespace
