// From a pulse image to Oric files: pulses to captured bits (waves), waves to tape
// bits (fast: one wave each; slow: runs of eight short or four long waves), tape bits
// to framed bytes, bytes to files. Both formats are read side by side; each file is
// found by the format it was recorded in.
#include <algorithm>
#include <cstdio>

#include "tape/pulse_decode.h"
#include "tape/decode.h"

namespace {

struct tape_bit {
    int value;
    std::uint64_t offset; // image bit
};

bool parity_ok(std::uint8_t byte, int parity)
{
    int ones = parity;
    for (int b = 0; b < 8; ++b)
        ones += (byte >> b) & 1;
    return ones % 2 == 1;
}

// The frame of a sync byte as the last 11 tape bits, oldest first: start 0, 0x16
// least significant bit first, parity 0, one stop bit 1.
constexpr unsigned sync_frame = 0b0'01101000'0'1;
constexpr unsigned frame_mask = 0x7FF;

// Finds files in one format's tape bits.
struct file_reader {
    file_reader(tape_format f, std::vector<found_file>* out) : format(f), found(out) {}
    tape_format format;
    std::vector<found_file>* found;

    enum stage_t { hunting, leader, header, name, data } stage = hunting;

    // hunting
    unsigned window = 0;
    std::uint64_t window_offsets[11] = {};
    int window_fill = 0;

    // byte framing
    enum framing_t { between, in_byte, after_parity } framing = between;
    int byte_bits = 0;
    unsigned byte_shift = 0;
    std::uint64_t byte_offset = 0;
    bool byte_parity = true;

    int syncs = 0;
    std::uint64_t leader_offset = 0;
    found_file current;
    std::size_t header_bytes = 0;
    std::size_t expected = 0;

    bool in_file() const { return stage == header || stage == name || stage == data; }

    long file_byte_index() const
    {
        // As the .TAP lays it out: 16 16 16 24, 9 header bytes, name, 00, data.
        if (stage == header)
            return 4 + static_cast<long>(header_bytes);
        if (stage == name)
            return 13 + static_cast<long>(current.file.name.size());
        return 14 + static_cast<long>(current.file.name.size() + current.file.data.size());
    }

    void note(damage_kind kind, std::uint64_t offset, std::size_t missing = 0)
    {
        current.damages.push_back({kind, file_byte_index(), offset, missing});
    }

    void push(const tape_bit& bit)
    {
        if (stage == hunting) {
            hunt(bit);
            return;
        }
        switch (framing) {
        case between:
            if (bit.value == 0)
                start_byte(bit.offset);
            break;
        case in_byte:
            if (byte_bits < 8) {
                byte_shift |= static_cast<unsigned>(bit.value) << byte_bits;
                ++byte_bits;
            } else {
                byte_parity = parity_ok(static_cast<std::uint8_t>(byte_shift), bit.value);
                framing = after_parity;
            }
            break;
        case after_parity: {
            // A 0 where a stop bit belongs breaks the frame; it starts the next byte.
            const bool framed = bit.value == 1;
            framing = between;
            on_byte(static_cast<std::uint8_t>(byte_shift), framed);
            if (!framed && stage != hunting)
                start_byte(bit.offset);
            break;
        }
        }
    }

    void start_byte(std::uint64_t offset)
    {
        framing = in_byte;
        byte_bits = 0;
        byte_shift = 0;
        byte_offset = offset;
    }

    void hunt(const tape_bit& bit)
    {
        window = ((window << 1) | static_cast<unsigned>(bit.value)) & frame_mask;
        for (int i = 0; i < 10; ++i)
            window_offsets[i] = window_offsets[i + 1];
        window_offsets[10] = bit.offset;
        if (window_fill < 11)
            ++window_fill;
        if (window_fill == 11 && window == sync_frame) {
            stage = leader;
            syncs = 1;
            leader_offset = window_offsets[0];
            framing = between;
        }
    }

    void back_to_hunting()
    {
        stage = hunting;
        window_fill = 0;
        window = 0;
    }

    void on_byte(std::uint8_t value, bool framed)
    {
        if (stage == leader) {
            if (value == 0x16 && byte_parity && framed) {
                ++syncs;
            } else if (value == 0x24 && byte_parity && framed && syncs >= 3) {
                current = found_file{};
                current.format = format;
                current.first_bit = leader_offset;
                header_bytes = 0;
                stage = header;
            } else {
                back_to_hunting();
            }
            return;
        }
        if (!byte_parity)
            note(damage_kind::parity, byte_offset);
        if (!framed)
            note(damage_kind::framing, byte_offset);
        if (stage == header) {
            current.file.header[header_bytes++] = value;
            if (header_bytes == 9)
                stage = name;
        } else if (stage == name) {
            if (value == 0x00 || current.file.name.size() == 16) {
                if (value != 0x00)
                    note(damage_kind::framing, byte_offset); // a name runs at most 16 characters
                expected = current.file.announced_length();
                stage = data;
                if (expected == 0)
                    end_file(byte_offset);
            } else {
                current.file.name += static_cast<char>(value);
            }
        } else if (stage == data) {
            current.file.data.push_back(value);
            if (current.file.data.size() == expected)
                end_file(byte_offset);
        }
    }

    void end_file(std::uint64_t last_offset)
    {
        current.last_bit = last_offset;
        found->push_back(std::move(current));
        current = found_file{};
        back_to_hunting();
    }

    void finish(std::uint64_t end_offset)
    {
        if (!in_file())
            return;
        const std::size_t have = stage == data ? current.file.data.size() : 0;
        const std::size_t wanted = stage == data ? expected : 0;
        if (stage != data || have < wanted)
            note(damage_kind::data_short, end_offset, stage == data ? wanted - have : 0);
        end_file(end_offset);
    }
};

// Slow format: runs of waves into tape bits.
struct slow_waves {
    file_reader* reader;
    int run_value = -1;
    std::uint64_t run_length = 0;
    std::uint64_t run_offset = 0;

    void push(const decoded_pulse& wave)
    {
        if (wave.bit != run_value)
            flush();
        if (run_length++ == 0) {
            run_value = wave.bit;
            run_offset = wave.offset;
        }
    }

    // at_end: the run that ends the image, cut short by the end or holding the completion.
    void flush(bool at_end = false)
    {
        if (run_length == 0)
            return;
        const std::uint64_t unit = run_value == 1 ? 8 : 4;
        const std::uint64_t pulse_bits = run_value == 1 ? 2 : 3;
        const std::uint64_t bits = (run_length + unit / 2) / unit;
        for (std::uint64_t i = 0; i < bits; ++i)
            reader->push({run_value, run_offset + i * unit * pulse_bits});
        // Only a run inside a file is damage: the one that ends the tape has its completion.
        if (bits * unit != run_length && reader->in_file() && !at_end)
            reader->note(damage_kind::slow_waves, run_offset + bits * unit * pulse_bits);
        run_length = 0;
    }
};

} // namespace

struct tape_decoder {
    std::vector<found_file> fast_files, slow_files;
    file_reader fast{tape_format::fast, &fast_files};
    file_reader slow{tape_format::slow, &slow_files};
    slow_waves slow_runs{&slow};
    pulse_decoder pulses;
    std::uint64_t damage_outside = 0;

    tape_decoder()
    {
        pulses.on_pulse = [this](const decoded_pulse& p) {
            if (p.malformed) {
                // A broken pulse belongs to whichever file is being read.
                if (fast.in_file())
                    fast.note(damage_kind::pulse, p.offset);
                else if (slow.in_file())
                    slow.note(damage_kind::pulse, p.offset);
                else
                    ++damage_outside;
            }
            fast.push({p.bit, p.offset});
            slow_runs.push(p);
        };
    }

    tape_report finish()
    {
        pulses.finish();
        slow_runs.flush(true);
        fast.finish(pulses.bits_seen);
        slow.finish(pulses.bits_seen);
        tape_report report;
        report.image_bits = pulses.bits_seen;
        report.damage_outside_files = damage_outside;
        std::vector<found_file> all = std::move(fast_files);
        all.insert(all.end(), std::make_move_iterator(slow_files.begin()), std::make_move_iterator(slow_files.end()));
        std::stable_sort(all.begin(), all.end(),
                         [](const found_file& a, const found_file& b) { return a.first_bit < b.first_bit; });
        // Where the two readings overlap, the file that starts first is the real one.
        for (found_file& f : all)
            if (report.files.empty() || f.first_bit > report.files.back().last_bit)
                report.files.push_back(std::move(f));
        return report;
    }
};

tape_report decode_tape_stream(std::FILE* in, bool& read_failed)
{
    tape_decoder d;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        for (std::size_t i = 0; i < n; ++i)
            d.pulses.push_byte(buf[i]);
    read_failed = std::ferror(in) != 0;
    return d.finish();
}

tape_report decode_tape(const std::vector<std::uint8_t>& image)
{
    tape_decoder d;
    for (const std::uint8_t byte : image)
        d.pulses.push_byte(byte);
    return d.finish();
}

const char* damage_name(damage_kind kind)
{
    switch (kind) {
    case damage_kind::parity:
        return "parity failure";
    case damage_kind::framing:
        return "broken framing";
    case damage_kind::pulse:
        return "malformed pulse";
    case damage_kind::slow_waves:
        return "waves that make no whole slow bit";
    case damage_kind::data_short:
        return "data ended early";
    }
    return "damage";
}
