// What the report says of a recording beside the tape's own report: its rate, the
// channel read and why, the polarity and speed found, whether it was cut short, and
// where it held samples that no sound gives.
#pragma once

#include <cstdio>
#include <string>

#include "tape/sources/recording_decode.h"

// The loudest sample in dB against full scale, as a sound card's meter shows it
// ("-6.0 dBFS"), or "silent".
std::string peak_text(float peak);

// One line before the text report; one more when it was cut short, and one naming its
// NaN and Inf samples.
void print_recording_facts(const recording_facts& facts, std::FILE* out);

// The report as one JSON document (report_json's), with a "recording" object of these.
std::string recording_report_json(const tape_report& report, int status, const recording_facts& facts);
