/*
 * Adds the facts of a sound recording to the tape's own report, once as text and once as JSON. The
 * text side prints its lines on their own, so the caller prints the tape report separately; the
 * JSON side calls report_json, parses the result and appends one more object. Both take the same
 * recording_facts, and both treat any polarity but falling as normal.
 */
#include "tape/report/recording_report.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tape/report/report.h"
#include "tape/report/report_json.h"
#include "tape/sources/channel_probe.h"

std::string peak_text(float peak)
{
    // Written as a negation so that NaN is caught along with zero and negatives; the logarithm
    // below needs a peak above zero.
    if (!(peak > 0))
        return "silent";
    char text[32];
    // A peak of 1.0 gives 0.0 dBFS and one of 0.5 gives -6.0 dBFS.
    std::snprintf(text, sizeof text, "%.1f dBFS", 20 * std::log10(peak));
    return text;
}

void print_recording_facts(const recording_facts& f, std::FILE* out)
{
    std::fprintf(out, "Recording: %.0f Hz, %s", f.rate, recording_channel_text(f.channel, f.channels).c_str());
    if (f.channel_chosen)
        std::fprintf(out, " (%s)", strongest_channel_reason(f.channels));
    // Speed is a ratio and is shown as a signed difference from 1: 1.02 prints as +2.0%, 0.97 as
    // -3.0%.
    std::fprintf(out, ", %s, peak %s, polarity %s, speed %+.1f%%, %llu waves\n", clock_time(f.seconds).c_str(),
                 peak_text(f.peak).c_str(), f.polarity == wave_polarity::falling ? "inverted" : "normal",
                 (f.speed - 1) * 100, static_cast<unsigned long long>(f.waves));
    if (!f.short_by.empty())
        std::fprintf(out, "Recording cut short (%s): decoded as far as it goes\n", f.short_by.c_str());
    if (f.bad_samples > 0) {
        std::fprintf(out, "Recording: %llu sample%s NaN or Inf, each played as the sample before it: at",
                     static_cast<unsigned long long>(f.bad_samples), f.bad_samples == 1 ? "" : "s");
        for (std::size_t i = 0; i < f.bad_seconds.size(); ++i)
            std::fprintf(out, "%s %s", i == 0 ? "" : ",", clock_time(f.bad_seconds[i]).c_str());
        // bad_seconds may hold fewer entries than bad_samples counts, so the remainder is given as
        // a number only.
        if (f.bad_samples > f.bad_seconds.size())
            std::fprintf(out, " and %llu more", static_cast<unsigned long long>(f.bad_samples - f.bad_seconds.size()));
        std::fprintf(out, "\n");
    }
}

std::string recording_report_json(const tape_report& report, int status, const recording_facts& f)
{
    // Read back in its own order, so that a recording's document keeps a capture's keys as they stand.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(report_json(report, status));
    // channel_number counts from 1 for people, which leaves 0 free to mean the mix of channels.
    doc["recording"] = {{"rate", f.rate},
                        {"position_unit", report.clock.key},
                        {"channels", f.channels},
                        {"channel", recording_channel_word(f.channel, f.channels)},
                        {"channel_number", f.channel == recording_mix ? 0 : f.channel + 1},
                        {"channel_chosen", f.channel_chosen},
                        {"polarity", f.polarity == wave_polarity::falling ? "inverted" : "normal"},
                        {"speed", f.speed},
                        {"seconds", f.seconds},
                        {"waves", f.waves},
                        {"peak", f.peak},
                        {"bad_samples", f.bad_samples},
                        {"bad_sample_seconds", f.bad_seconds},
                        {"cut_short", f.short_by}};
    return doc.dump(1) + "\n";
}
