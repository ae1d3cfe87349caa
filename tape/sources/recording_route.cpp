/*
 * Passes one channel's samples down a chain of stages that keep their state between calls. The
 * vectors in the route only carry one stage's output to the next within a call. A call with no
 * samples ends the stages in chain order, so what one releases still passes through those after
 * it.
 */
#include "tape/sources/recording_route.h"

void recording_route_start(recording_route& route, double rate)
{
    high_pass_start(route.hum_cut, rate);
    level_follower_start(route.level, rate);
    upsampler_start(route.up, rate);
    // Started after the upsampler, whose factor it needs: a factor of 4 at 11025 makes 44100.
    tape_input_start(route.input, rate * route.up.factor);
    wave_reader_start(route.reader);
}

void recording_route_take(recording_route& route, const float* samples, std::size_t n,
                          std::vector<recording_wave>& waves)
{
    route.heard.clear();
    if (n == 0)
        high_pass_end(route.hum_cut, route.heard);
    else
        high_pass_take(route.hum_cut, samples, n, route.heard);
    level_follower_take(route.level, route.heard.data(), route.heard.size());
    route.changes.clear();
    if (route.up.factor == 1) { // the samples as they are
        tape_input_take(route.input, route.heard.data(), route.heard.size(), route.changes);
    } else {
        route.upsampled.clear();
        upsampler_take(route.up, route.heard.data(), route.heard.size(), route.upsampled);
        if (n == 0)
            upsampler_end(route.up, route.upsampled);
        tape_input_take(route.input, route.upsampled.data(), route.upsampled.size(), route.changes);
    }
    wave_reader_take(route.reader, route.changes.data(), route.changes.size(), waves);
    if (n == 0)
        wave_reader_end(route.reader, waves);
}
