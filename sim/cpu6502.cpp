/*
 * Executes 6502 machine code one instruction per call, against a machine reached through a bus
 * structure. cpu_step returns early on a jam, else takes a latched NMI or an unmasked IRQ, else
 * fetches an opcode and hands it to run::execute, whose switch joins an addressing mode to an
 * operation. Registers, flags and the cycle count live in cpu6502 and outlast the step, while run
 * gathers the extra cycles of one step. Plain RAM is accessed in place and other addresses go
 * through the bus's callbacks. The bus must be filled in before cpu_reset, which reads the start
 * address through it.
 */
#include "sim/cpu6502.h"

// Base cycles of each documented opcode; 0 marks an undocumented one.
const std::uint8_t cpu_base_cycle_table[256] = {
    7, 6, 0, 0, 0, 3, 5, 0, 3, 2, 2, 0, 0, 4, 6, 0, // 00
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // 10
    6, 6, 0, 0, 3, 3, 5, 0, 4, 2, 2, 0, 4, 4, 6, 0, // 20
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // 30
    6, 6, 0, 0, 0, 3, 5, 0, 3, 2, 2, 0, 3, 4, 6, 0, // 40
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // 50
    6, 6, 0, 0, 0, 3, 5, 0, 4, 2, 2, 0, 5, 4, 6, 0, // 60
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // 70
    0, 6, 0, 0, 3, 3, 3, 0, 2, 0, 2, 0, 4, 4, 4, 0, // 80
    2, 6, 0, 0, 4, 4, 4, 0, 2, 5, 2, 0, 0, 5, 0, 0, // 90
    2, 6, 2, 0, 3, 3, 3, 0, 2, 2, 2, 0, 4, 4, 4, 0, // A0
    2, 5, 0, 0, 4, 4, 4, 0, 2, 4, 2, 0, 4, 4, 4, 0, // B0
    2, 6, 0, 0, 3, 3, 5, 0, 2, 2, 2, 0, 4, 4, 6, 0, // C0
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // D0
    2, 6, 0, 0, 3, 3, 5, 0, 2, 2, 2, 0, 4, 4, 6, 0, // E0
    2, 5, 0, 0, 0, 4, 6, 0, 2, 4, 0, 0, 0, 4, 7, 0, // F0
};

namespace {

const std::uint8_t* const base_cycles = cpu_base_cycle_table;

// The small steps of every instruction, inlined into the big switch whatever the
// compiler thinks of its size: they are most of the virtual Oric's time.
#define HOT [[gnu::always_inline]] inline

// Lives for one cpu_step: it works directly on the caller's registers, and extra starts again from
// zero with each new object.
struct run {
    cpu6502& c;
    int extra = 0; // page crossings and branches

    // Decides between the RAM array and the callbacks. The I/O page lies apart from RAM even when
    // its address is below ram_end, because a device must see each access. rd and wr both rely on
    // this test, so they agree on what is RAM.
    HOT bool direct(std::uint16_t a) const { return a < c.bus.ram_end && (a >> 8) != c.bus.io_page; }
    HOT std::uint8_t rd(std::uint16_t a) { return direct(a) ? c.bus.ram[a & c.bus.ram_mask] : c.bus.read(c.bus.machine, a); }
    HOT void wr(std::uint16_t a, std::uint8_t v)
    {
        if (direct(a))
            c.bus.ram[a & c.bus.ram_mask] = v;
        else
            c.bus.write(c.bus.machine, a, v);
    }
    HOT std::uint8_t fetch() { return rd(c.pc++); }
    HOT std::uint16_t fetch16()
    {
        const std::uint8_t lo = fetch();
        // The low byte is read in its own statement because C++ does not fix the order in which
        // the two sides of | are evaluated, and each fetch moves PC.
        return static_cast<std::uint16_t>(lo | fetch() << 8);
    }
    // S names the next free byte: push writes, then decrements, and pull increments, then reads.
    // With S = 0xFD the byte goes to 0x1FD and S becomes 0xFC.
    HOT void push(std::uint8_t v) { wr(static_cast<std::uint16_t>(0x100 | c.s--), v); }
    HOT std::uint8_t pull() { return rd(static_cast<std::uint16_t>(0x100 | ++c.s)); }
    HOT void set(std::uint8_t flag, bool on) { c.p = static_cast<std::uint8_t>(on ? c.p | flag : c.p & ~flag); }
    // Hands its argument back so that a load or a result can set Z and N in the same expression.
    // The value must already be cut to eight bits, or Z would miss a result such as 0x100; hence
    // the casts at the callers.
    HOT std::uint8_t nz(std::uint8_t v)
    {
        set(flag_z, v == 0);
        set(flag_n, v & 0x80);
        return v;
    }

    // Addressing modes: each gives the effective address.
    std::uint16_t zp() { return fetch(); }
    // The cast keeps the sum in page zero: 0xF0 + 0x20 gives 0x10, not 0x110.
    std::uint16_t zpx() { return static_cast<std::uint8_t>(fetch() + c.x); }
    std::uint16_t zpy() { return static_cast<std::uint8_t>(fetch() + c.y); }
    std::uint16_t abs() { return fetch16(); }
    // Callers pass penalty as true for instructions that only read, which cost one cycle more when
    // the index crosses a page: 0x12F0 + 0x20 = 0x1310 does. Stores and read-modify-write
    // instructions pass false, since their table entries already hold the longer time.
    std::uint16_t indexed(std::uint16_t base, std::uint8_t index, bool penalty)
    {
        const std::uint16_t a = static_cast<std::uint16_t>(base + index);
        if (penalty && (a & 0xFF00) != (base & 0xFF00))
            ++extra;
        return a;
    }
    std::uint16_t absx(bool penalty) { return indexed(fetch16(), c.x, penalty); }
    std::uint16_t absy(bool penalty) { return indexed(fetch16(), c.y, penalty); }
    // Both pointer bytes come from page zero: for z = 0xFF the high byte is read from 0x00, not
    // 0x100.
    std::uint16_t zp_pointer(std::uint8_t z)
    {
        return static_cast<std::uint16_t>(rd(z) | rd(static_cast<std::uint8_t>(z + 1)) << 8);
    }
    // X is added to the pointer's address before the pointer is read; indy instead adds Y to the
    // address the pointer holds, so only that mode can cross a page.
    std::uint16_t indx() { return zp_pointer(static_cast<std::uint8_t>(fetch() + c.x)); }
    std::uint16_t indy(bool penalty) { return indexed(zp_pointer(fetch()), c.y, penalty); }

    // Sets C, Z, N and V from A, the operand and the incoming carry. A is stored last because V
    // compares the old A with the result.
    void adc(std::uint8_t v)
    {
        const unsigned carry = c.p & flag_c;
        const unsigned binary = c.a + v + carry;
        // Decimal example: 0x58 + 0x46 with carry set. The low digits give 15, adjusted to 0x15,
        // so sum is 0xA5, from which N and V are taken. Adding 0x60 then makes 0x105: carry is set
        // and A becomes 0x05.
        if (c.p & flag_d) {
            // NMOS: Z from the binary sum, N and V from the half-adjusted one.
            unsigned lo = (c.a & 0x0F) + (v & 0x0F) + carry;
            if (lo > 9)
                lo += 6;
            // However large lo has become, one ten at most is carried into the high digit.
            unsigned sum = (c.a & 0xF0) + (v & 0xF0) + (lo > 0x0F ? 0x10 : 0) + (lo & 0x0F);
            set(flag_z, (binary & 0xFF) == 0);
            set(flag_n, sum & 0x80);
            set(flag_v, ~(c.a ^ v) & (c.a ^ sum) & 0x80);
            if ((sum & 0x1F0) > 0x90)
                sum += 0x60;
            set(flag_c, (sum & 0xFF0) > 0xF0);
            c.a = static_cast<std::uint8_t>(sum);
            return;
        }
        set(flag_c, binary > 0xFF);
        set(flag_v, ~(c.a ^ v) & (c.a ^ binary) & 0x80);
        // V is set when both operands have the same sign and the result has the other: 0x50 + 0x50
        // = 0xA0 sets it.
        c.a = nz(static_cast<std::uint8_t>(binary));
    }

    void sbc(std::uint8_t v)
    {
        // Carry works backwards in a subtraction: set means no borrow, so programs set it before
        // the first byte, and a clear carry takes one more away.
        const int borrow = (c.p & flag_c) ? 0 : 1;
        const int binary = c.a - v - borrow;
        set(flag_c, binary >= 0);
        set(flag_v, (c.a ^ v) & (c.a ^ binary) & 0x80);
        // Only the flags are wanted here; the returned value is dropped because decimal mode
        // stores a different A.
        nz(static_cast<std::uint8_t>(binary));
        if (c.p & flag_d) { // NMOS: every flag from the binary difference
            int lo = (c.a & 0x0F) - (v & 0x0F) - borrow;
            int hi = (c.a >> 4) - (v >> 4);
            // Each digit that goes below zero is moved down by 6 to skip the six unused codes. For
            // 0x12 - 0x05 without borrow, lo goes from -3 to -9, whose low four bits are 7, and hi
            // drops from 1 to 0: A becomes 0x07.
            if (lo < 0) {
                lo -= 6;
                --hi;
            }
            if (hi < 0)
                hi -= 6;
            c.a = static_cast<std::uint8_t>((hi & 0x0F) << 4 | (lo & 0x0F)); // hi may be negative: its low bits only
            return;
        }
        c.a = static_cast<std::uint8_t>(binary);
    }

    // Subtracts without keeping the result or touching V, and ignores the incoming carry.
    // Comparing 0x10 with 0x20 clears C and leaves 0xF0, so N is set.
    void compare(std::uint8_t reg, std::uint8_t v)
    {
        set(flag_c, reg >= v);
        nz(static_cast<std::uint8_t>(reg - v));
    }

    // N and V are copied from bits 7 and 6 of the operand itself; only Z depends on A, which is
    // left alone.
    void bit(std::uint8_t v)
    {
        set(flag_z, (c.a & v) == 0);
        set(flag_n, v & 0x80);
        set(flag_v, v & 0x40);
    }

    std::uint8_t asl(std::uint8_t v)
    {
        set(flag_c, v & 0x80);
        return nz(static_cast<std::uint8_t>(v << 1));
    }
    std::uint8_t lsr(std::uint8_t v)
    {
        set(flag_c, v & 1);
        return nz(static_cast<std::uint8_t>(v >> 1));
    }
    std::uint8_t rol(std::uint8_t v)
    {
        // The old carry is saved first, because the next line overwrites it with the bit shifted
        // out. ror does the same.
        const bool in = c.p & flag_c;
        set(flag_c, v & 0x80);
        return nz(static_cast<std::uint8_t>(v << 1 | in));
    }
    std::uint8_t ror(std::uint8_t v)
    {
        const bool in = c.p & flag_c;
        set(flag_c, v & 1);
        return nz(static_cast<std::uint8_t>(v >> 1 | in << 7));
    }

    // Reads once and writes twice, so a device on the I/O page sees both writes. The operation
    // runs between them and sets the flags as it returns the new value.
    template <class Op>
    void modify(std::uint16_t a, Op op)
    {
        const std::uint8_t v = rd(a);
        wr(a, v); // the NMOS read-modify-write writes the old value first
        wr(a, op(v));
    }

    // The offset is fetched even when the branch is not taken, so that PC moves past it. It is
    // signed and counts from the next instruction: 0xFE (-2) branches to the branch itself.
    HOT void branch(bool taken)
    {
        const std::int8_t offset = static_cast<std::int8_t>(fetch());
        if (!taken)
            return;
        const std::uint16_t target = static_cast<std::uint16_t>(c.pc + offset);
        // Added to the table's 2 cycles: 3 for a taken branch, 4 when the target is in another
        // page than the next instruction, as from 0x10F0 to 0x1110.
        extra += (target & 0xFF00) != (c.pc & 0xFF00) ? 2 : 1;
        c.pc = target;
    }

    void interrupt(std::uint16_t vector, bool from_brk)
    {
        push(static_cast<std::uint8_t>(c.pc >> 8));
        push(static_cast<std::uint8_t>(c.pc));
        // B exists only in the pushed copy: set for BRK and clear for a hardware interrupt, which
        // lets a handler tell the two apart on their shared vector.
        push(static_cast<std::uint8_t>((c.p | flag_u | (from_brk ? flag_b : 0)) & (from_brk ? 0xFF : ~flag_b)));
        set(flag_i, true);
        c.pc = static_cast<std::uint16_t>(rd(vector) | rd(static_cast<std::uint16_t>(vector + 1)) << 8);
    }

    void execute(std::uint8_t op);
};

// Each case must consume exactly its operand bytes through fetch, since that is what brings PC to
// the next instruction. Base cycles are added by cpu_step; cases add only page and branch extras.
void run::execute(std::uint8_t op)
{
    // The ALU group: the low bits say the mode, the high bits the operation.
    switch (op) {
    // loads and stores
    case 0xA9: c.a = nz(fetch()); break;
    case 0xA5: c.a = nz(rd(zp())); break;
    case 0xB5: c.a = nz(rd(zpx())); break;
    case 0xAD: c.a = nz(rd(abs())); break;
    case 0xBD: c.a = nz(rd(absx(true))); break;
    case 0xB9: c.a = nz(rd(absy(true))); break;
    case 0xA1: c.a = nz(rd(indx())); break;
    case 0xB1: c.a = nz(rd(indy(true))); break;
    case 0xA2: c.x = nz(fetch()); break;
    case 0xA6: c.x = nz(rd(zp())); break;
    case 0xB6: c.x = nz(rd(zpy())); break;
    case 0xAE: c.x = nz(rd(abs())); break;
    case 0xBE: c.x = nz(rd(absy(true))); break;
    case 0xA0: c.y = nz(fetch()); break;
    case 0xA4: c.y = nz(rd(zp())); break;
    case 0xB4: c.y = nz(rd(zpx())); break;
    case 0xAC: c.y = nz(rd(abs())); break;
    case 0xBC: c.y = nz(rd(absx(true))); break;
    // Stores leave the flags as they are, so they do not go through nz.
    case 0x85: wr(zp(), c.a); break;
    case 0x95: wr(zpx(), c.a); break;
    case 0x8D: wr(abs(), c.a); break;
    case 0x9D: wr(absx(false), c.a); break;
    case 0x99: wr(absy(false), c.a); break;
    case 0x81: wr(indx(), c.a); break;
    case 0x91: wr(indy(false), c.a); break;
    case 0x86: wr(zp(), c.x); break;
    case 0x96: wr(zpy(), c.x); break;
    case 0x8E: wr(abs(), c.x); break;
    case 0x84: wr(zp(), c.y); break;
    case 0x94: wr(zpx(), c.y); break;
    case 0x8C: wr(abs(), c.y); break;
    // transfers and the stack
    case 0xAA: c.x = nz(c.a); break;
    case 0xA8: c.y = nz(c.a); break;
    case 0x8A: c.a = nz(c.x); break;
    case 0x98: c.a = nz(c.y); break;
    case 0xBA: c.x = nz(c.s); break;
    // Unlike the other register transfers, this one sets no flags.
    case 0x9A: c.s = c.x; break;
    case 0x48: push(c.a); break;
    case 0x68: c.a = nz(pull()); break;
    case 0x08: push(c.p | flag_b | flag_u); break;
    // B from the stack is dropped and the unused bit is kept set, so P has the same form here as
    // after RTI and reset.
    case 0x28: c.p = static_cast<std::uint8_t>((pull() & ~flag_b) | flag_u); break;
    // arithmetic and logic
    case 0x69: adc(fetch()); break;
    case 0x65: adc(rd(zp())); break;
    case 0x75: adc(rd(zpx())); break;
    case 0x6D: adc(rd(abs())); break;
    case 0x7D: adc(rd(absx(true))); break;
    case 0x79: adc(rd(absy(true))); break;
    case 0x61: adc(rd(indx())); break;
    case 0x71: adc(rd(indy(true))); break;
    case 0xE9: sbc(fetch()); break;
    case 0xE5: sbc(rd(zp())); break;
    case 0xF5: sbc(rd(zpx())); break;
    case 0xED: sbc(rd(abs())); break;
    case 0xFD: sbc(rd(absx(true))); break;
    case 0xF9: sbc(rd(absy(true))); break;
    case 0xE1: sbc(rd(indx())); break;
    case 0xF1: sbc(rd(indy(true))); break;
    case 0x29: c.a = nz(c.a & fetch()); break;
    case 0x25: c.a = nz(c.a & rd(zp())); break;
    case 0x35: c.a = nz(c.a & rd(zpx())); break;
    case 0x2D: c.a = nz(c.a & rd(abs())); break;
    case 0x3D: c.a = nz(c.a & rd(absx(true))); break;
    case 0x39: c.a = nz(c.a & rd(absy(true))); break;
    case 0x21: c.a = nz(c.a & rd(indx())); break;
    case 0x31: c.a = nz(c.a & rd(indy(true))); break;
    case 0x09: c.a = nz(c.a | fetch()); break;
    case 0x05: c.a = nz(c.a | rd(zp())); break;
    case 0x15: c.a = nz(c.a | rd(zpx())); break;
    case 0x0D: c.a = nz(c.a | rd(abs())); break;
    case 0x1D: c.a = nz(c.a | rd(absx(true))); break;
    case 0x19: c.a = nz(c.a | rd(absy(true))); break;
    case 0x01: c.a = nz(c.a | rd(indx())); break;
    case 0x11: c.a = nz(c.a | rd(indy(true))); break;
    case 0x49: c.a = nz(c.a ^ fetch()); break;
    case 0x45: c.a = nz(c.a ^ rd(zp())); break;
    case 0x55: c.a = nz(c.a ^ rd(zpx())); break;
    case 0x4D: c.a = nz(c.a ^ rd(abs())); break;
    case 0x5D: c.a = nz(c.a ^ rd(absx(true))); break;
    case 0x59: c.a = nz(c.a ^ rd(absy(true))); break;
    case 0x41: c.a = nz(c.a ^ rd(indx())); break;
    case 0x51: c.a = nz(c.a ^ rd(indy(true))); break;
    case 0xC9: compare(c.a, fetch()); break;
    case 0xC5: compare(c.a, rd(zp())); break;
    case 0xD5: compare(c.a, rd(zpx())); break;
    case 0xCD: compare(c.a, rd(abs())); break;
    case 0xDD: compare(c.a, rd(absx(true))); break;
    case 0xD9: compare(c.a, rd(absy(true))); break;
    case 0xC1: compare(c.a, rd(indx())); break;
    case 0xD1: compare(c.a, rd(indy(true))); break;
    case 0xE0: compare(c.x, fetch()); break;
    case 0xE4: compare(c.x, rd(zp())); break;
    case 0xEC: compare(c.x, rd(abs())); break;
    case 0xC0: compare(c.y, fetch()); break;
    case 0xC4: compare(c.y, rd(zp())); break;
    case 0xCC: compare(c.y, rd(abs())); break;
    case 0x24: bit(rd(zp())); break;
    case 0x2C: bit(rd(abs())); break;
    // increments and decrements
    case 0xE8: c.x = nz(static_cast<std::uint8_t>(c.x + 1)); break;
    case 0xC8: c.y = nz(static_cast<std::uint8_t>(c.y + 1)); break;
    case 0xCA: c.x = nz(static_cast<std::uint8_t>(c.x - 1)); break;
    case 0x88: c.y = nz(static_cast<std::uint8_t>(c.y - 1)); break;
    // Increments and decrements go through nz alone, so carry survives them and a loop can count
    // between the steps of a multi-byte addition.
    case 0xE6: modify(zp(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v + 1)); }); break;
    case 0xF6: modify(zpx(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v + 1)); }); break;
    case 0xEE: modify(abs(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v + 1)); }); break;
    case 0xFE: modify(absx(false), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v + 1)); }); break;
    case 0xC6: modify(zp(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v - 1)); }); break;
    case 0xD6: modify(zpx(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v - 1)); }); break;
    case 0xCE: modify(abs(), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v - 1)); }); break;
    case 0xDE: modify(absx(false), [this](std::uint8_t v) { return nz(static_cast<std::uint8_t>(v - 1)); }); break;
    // shifts and rotates
    case 0x0A: c.a = asl(c.a); break;
    case 0x06: modify(zp(), [this](std::uint8_t v) { return asl(v); }); break;
    case 0x16: modify(zpx(), [this](std::uint8_t v) { return asl(v); }); break;
    case 0x0E: modify(abs(), [this](std::uint8_t v) { return asl(v); }); break;
    case 0x1E: modify(absx(false), [this](std::uint8_t v) { return asl(v); }); break;
    case 0x4A: c.a = lsr(c.a); break;
    case 0x46: modify(zp(), [this](std::uint8_t v) { return lsr(v); }); break;
    case 0x56: modify(zpx(), [this](std::uint8_t v) { return lsr(v); }); break;
    case 0x4E: modify(abs(), [this](std::uint8_t v) { return lsr(v); }); break;
    case 0x5E: modify(absx(false), [this](std::uint8_t v) { return lsr(v); }); break;
    case 0x2A: c.a = rol(c.a); break;
    case 0x26: modify(zp(), [this](std::uint8_t v) { return rol(v); }); break;
    case 0x36: modify(zpx(), [this](std::uint8_t v) { return rol(v); }); break;
    case 0x2E: modify(abs(), [this](std::uint8_t v) { return rol(v); }); break;
    case 0x3E: modify(absx(false), [this](std::uint8_t v) { return rol(v); }); break;
    case 0x6A: c.a = ror(c.a); break;
    case 0x66: modify(zp(), [this](std::uint8_t v) { return ror(v); }); break;
    case 0x76: modify(zpx(), [this](std::uint8_t v) { return ror(v); }); break;
    case 0x6E: modify(abs(), [this](std::uint8_t v) { return ror(v); }); break;
    case 0x7E: modify(absx(false), [this](std::uint8_t v) { return ror(v); }); break;
    // jumps, calls and returns
    case 0x4C: c.pc = abs(); break;
    case 0x6C: { // the NMOS indirect jump does not carry into the pointer's high byte
        const std::uint16_t ptr = abs();
        // Only the low byte of the pointer is advanced: for 0x10FF the target's high byte comes
        // from 0x1000, not 0x1100.
        const std::uint16_t hi = static_cast<std::uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF));
        c.pc = static_cast<std::uint16_t>(rd(ptr) | rd(hi) << 8);
        break;
    }
    case 0x20: {
        const std::uint16_t target = abs();
        // The pushed address is that of the call's last byte, and RTS adds the 1 back. A call at
        // 0x0400 leaves PC at 0x0403 and pushes 0x0402.
        const std::uint16_t ret = static_cast<std::uint16_t>(c.pc - 1);
        push(static_cast<std::uint8_t>(ret >> 8));
        push(static_cast<std::uint8_t>(ret));
        c.pc = target;
        break;
    }
    case 0x60: {
        // Pulls mirror the pushes, low byte first; the separate statement fixes that order.
        const std::uint8_t lo = pull();
        c.pc = static_cast<std::uint16_t>((lo | pull() << 8) + 1);
        break;
    }
    case 0x40: {
        // P comes off first because interrupt pushed it last. The address is used as it stands,
        // without the 1 that RTS adds.
        c.p = static_cast<std::uint8_t>((pull() & ~flag_b) | flag_u);
        const std::uint8_t lo = pull();
        c.pc = static_cast<std::uint16_t>(lo | pull() << 8);
        break;
    }
    case 0x00:
        // With the opcode already fetched, this makes the return address the BRK's own plus 2.
        ++c.pc; // BRK skips a padding byte
        interrupt(0xFFFE, true);
        break;
    // branches
    case 0x10: branch(!(c.p & flag_n)); break;
    case 0x30: branch(c.p & flag_n); break;
    case 0x50: branch(!(c.p & flag_v)); break;
    case 0x70: branch(c.p & flag_v); break;
    case 0x90: branch(!(c.p & flag_c)); break;
    case 0xB0: branch(c.p & flag_c); break;
    case 0xD0: branch(!(c.p & flag_z)); break;
    case 0xF0: branch(c.p & flag_z); break;
    // flags
    case 0x18: set(flag_c, false); break;
    case 0x38: set(flag_c, true); break;
    case 0x58: set(flag_i, false); break;
    case 0x78: set(flag_i, true); break;
    case 0xB8: set(flag_v, false); break;
    case 0xD8: set(flag_d, false); break;
    case 0xF8: set(flag_d, true); break;
    case 0xEA: break;
    default:
        // An opcode without a case stops the processor. PC is moved back so that it shows the
        // opcode's own address, and cpu_step executes nothing more until the flag is cleared, as
        // cpu_reset does.
        c.jammed = true;
        c.jam_opcode = op;
        --c.pc;
        break;
    }
}

} // namespace


// Loads PC from the vector at 0xFFFC, low byte first in memory, and starts with interrupts masked.
// A, X, Y and the cycle count keep their values.
void cpu_reset(cpu6502& cpu)
{
    cpu.pc = static_cast<std::uint16_t>(cpu.bus.read(cpu.bus.machine, 0xFFFC) |
                                        cpu.bus.read(cpu.bus.machine, 0xFFFD) << 8);
    cpu.s = 0xFD;
    cpu.p = flag_i | flag_u;
    cpu.jammed = false;
}

void cpu_nmi(cpu6502& cpu)
{
    // Only a latch: the next cpu_step takes the interrupt and clears it, so several calls before
    // that step count as one.
    cpu.nmi_pending = true;
}

// Returns the cycles used by one instruction or one interrupt entry. Entering an interrupt is a
// step of its own; the handler's first instruction runs on the next call.
int cpu_step(cpu6502& cpu)
{
    // Tested before the interrupts, so neither NMI nor IRQ wakes a jammed processor. The result is
    // not zero, so a caller that counts returned cycles still moves on.
    if (cpu.jammed)
        return 1;
    run r{cpu};
    if (cpu.nmi_pending) {
        cpu.nmi_pending = false;
        r.interrupt(0xFFFA, false);
        cpu.cycles += 7;
        return 7;
    }
    if (cpu.irq_line && !(cpu.p & flag_i)) {
        r.interrupt(0xFFFE, false);
        cpu.cycles += 7;
        return 7;
    }
    const std::uint8_t op = r.fetch();
    r.execute(op);
    // The table holds 0 for an undocumented opcode, so the step that jams counts as 1. Otherwise
    // extras are added: an absolute,X load across a page takes 4 + 1 = 5.
    const int taken = cpu.jammed ? 1 : base_cycles[op] + r.extra;
    cpu.cycles += static_cast<std::uint64_t>(taken);
    return taken;
}
