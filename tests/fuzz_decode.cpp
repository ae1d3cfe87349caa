// libFuzzer target: any bytes at all, as a pulse image, must decode without a crash,
// a hang or a report that contradicts itself.
#include <cstdlib>

#include "tape/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tape_report report = decode_tape(std::vector<std::uint8_t>(data, data + size));
    if (report.image_bits != size * 8)
        std::abort();
    std::uint64_t previous_end = 0;
    for (const found_file& f : report.files) {
        if (f.first_bit > f.last_bit || f.last_bit > report.image_bits || (previous_end && f.first_bit <= previous_end))
            std::abort();
        if (f.file.data.size() > f.file.announced_length() || f.file.name.size() > 16)
            std::abort();
        for (const damage& d : f.damages)
            if (d.image_bit > report.image_bits || d.file_byte < 4)
                std::abort();
        previous_end = f.last_bit;
    }
    const std::vector<tap_file> none;
    (void)tap_bytes(none);
    return 0;
}
