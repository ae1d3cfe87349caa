// libFuzzer target: any bytes at all, as a pulse image, must decode without a crash,
// a hang or a report that contradicts itself, in bounded memory.
#include <cmath>
#include <cstdlib>

#include "tape/sources/pulse_image.h"
#include "tape/report/report.h"
#include "tape/report/report_json.h"

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool has(const found_file& f, damage_kind kind)
{
    for (const damage& d : f.damages)
        if (d.kind == kind)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tape_report report = decode_tape(std::vector<std::uint8_t>(data, data + size));
    require(report.image_bits == size * 8);
    require(std::isfinite(report.tape_seconds) && report.tape_seconds >= 0);
    std::uint64_t previous_end = 0;
    bool any_doubt = false;
    for (const found_file& f : report.files) {
        require(f.first_bit <= f.last_bit && f.last_bit <= report.image_bits);
        require(previous_end == 0 || f.first_bit > previous_end);
        require(f.file.name.size() <= 16);
        require(f.placeholders <= f.file.data.size());
        // Only a header in doubt lets the data run past its announced length.
        require(f.file.data.size() <= f.file.announced_length() || has(f, damage_kind::length_doubtful));
        require(f.file.data.size() <= 65536);
        require(f.damages.size() == f.spots_in_doubt + f.spots_corrected);
        require(f.seconds <= report.tape_seconds + 1e-9);
        for (const damage& d : f.damages) {
            require(d.image_bit <= report.image_bits && d.file_byte >= 2 && d.count >= 1);
            require(d.seconds >= f.seconds - 1e-9 && d.seconds <= report.tape_seconds + 1e-9);
        }
        any_doubt |= f.spots_in_doubt > 0;
        previous_end = f.last_bit;
    }
    for (const stray& s : report.strays)
        require(s.image_bit <= s.end_bit && s.end_bit <= report.image_bits);
    if (tape_clean(report)) {
        require(!report.files.empty() && !any_doubt);
        for (const stray& s : report.strays)
            require(s.kind != stray::leader && s.kind != stray::fragment);
    }
    static std::FILE* sink = std::fopen("/dev/null", "w");
    print_report(report, sink);
    // The JSON document is always one valid document (nlohmann throws on bad text).
    const std::string doc = report_json(report, 1);
    require(!doc.empty() && doc.front() == '{');
    return 0;
}
