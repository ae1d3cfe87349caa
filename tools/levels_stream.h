// A WAV that wav wrote at 4800 Hz (a sample a bit, two levels) read back as the capture
// it holds, so that morvane-image reads all it writes: the emulators' rate is below any
// sound recording's.
#pragma once

#include <cstdint>
#include <cstdio>

// A stream of the image's bytes over `wav`, from its header on (the header's sample count
// read first, so that nothing after the data is taken for it); closing it closes `wav`.
// Null when the stream cannot be made (errno says why).
std::FILE* open_levels_stream(std::FILE* wav);
