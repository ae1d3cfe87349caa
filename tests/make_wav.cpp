// WAV recordings of a .TAP for the demo's tests, written with libsndfile from the test
// generator's sound: every sample format a WAV holds, any rate, mono, stereo with the
// tape on the right and a hum on the left, or N channels with the tape on channel K (0:
// on none) and faint hiss on the others; the broken ones (not a WAV, no audio, a header
// that claims more than the file holds, NaN and Inf samples in a float one); 10 s of
// silence, with no tape in it; and a quiet one (16-bit, 40 dB below a nominal tape).
// usage: make_wav TAPE.tap OUT.wav KIND RATE [HISS_DB]
//   KIND: u8|s16|s24|s32|float|bad|extensible|right|K-of-N|empty|not-wav|cut|silent|quiet
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sound_faults.h"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_wav TAPE.tap OUT.wav "
                             "u8|s16|s24|s32|float|bad|extensible|right|K-of-N|empty|not-wav|cut|silent|quiet RATE [HISS_DB]\n");
        return 2;
    }
    const std::string kind = argv[3], out = argv[2];
    if (kind == "not-wav") {
        std::FILE* f = std::fopen(out.c_str(), "wb");
        std::fputs("RIFX but no wave in it, just text\n", f);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    std::vector<tap_file> files;
    std::string why;
    if (!load_tap(argv[1], files, why)) {
        std::fprintf(stderr, "make_wav: %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    sound_tape t = play_tape(files, tape_format::fast, std::atof(argv[4]));
    if (kind == "silent")
        t.samples.assign(static_cast<std::size_t>(10 * t.rate), 0.0f);
    if (argc > 5) {
        std::mt19937_64 rng(5);
        add_hiss(t, std::atof(argv[5]), rng);
    }
    if (kind == "quiet")
        change_level(t, -40);
    if (kind == "bad") { // a float recording with NaN and Inf samples in it
        std::mt19937_64 rng(7);
        add_bad_samples(t, 12, rng);
    }
    int tape_on = 0, channels = 1; // K-of-N
    const bool many = std::sscanf(kind.c_str(), "%d-of-%d", &tape_on, &channels) == 2 && channels >= 1 && tape_on >= 0 &&
                      tape_on <= channels;
    SF_INFO info{};
    info.samplerate = static_cast<int>(t.rate);
    info.channels = kind == "right" ? 2 : many ? channels : 1;
    const int subtype = kind == "u8" ? SF_FORMAT_PCM_U8 : kind == "s24" ? SF_FORMAT_PCM_24 : kind == "s32" ? SF_FORMAT_PCM_32
                      : kind == "float" || kind == "bad" ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
    info.format = (kind == "extensible" ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    SNDFILE* f = sf_open(out.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "make_wav: %s: %s\n", out.c_str(), sf_strerror(nullptr));
        return 1;
    }
    if (kind == "right") { // the tape on the right, a hum on the left
        std::vector<float> frames;
        for (std::size_t i = 0; i < t.samples.size(); ++i) {
            frames.push_back(static_cast<float>(0.3 * ((i / 400) % 2 ? 1 : -1)));
            frames.push_back(t.samples[i]);
        }
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(t.samples.size()));
    } else if (many) { // the tape on channel K of N, faint hiss on the others
        std::mt19937_64 rng(9);
        std::normal_distribution<double> hiss(0, 0.01);
        std::vector<float> frames;
        for (std::size_t i = 0; i < t.samples.size(); ++i)
            for (int c = 1; c <= channels; ++c)
                frames.push_back(c == tape_on ? t.samples[i] : static_cast<float>(hiss(rng)));
        sf_writef_float(f, frames.data(), static_cast<sf_count_t>(t.samples.size()));
    } else if (kind != "empty") {
        sf_writef_float(f, t.samples.data(), static_cast<sf_count_t>(t.samples.size()));
    }
    sf_close(f);
    if (kind == "cut") { // the header as written, two thirds of the audio
        std::FILE* g = std::fopen(out.c_str(), "rb");
        std::fseek(g, 0, SEEK_END);
        const long size = std::ftell(g);
        std::fclose(g);
        if (truncate(out.c_str(), size * 2 / 3) != 0)
            return 1;
    }
    return 0;
}
