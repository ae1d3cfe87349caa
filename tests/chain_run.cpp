/*
 * Runs a tape through the simulated link, saves the received bits as a temporary image and has the
 * image program turn that back into a tap. Both capture variants start the link and then share
 * capture_loaded, which works on the global chain and capture state, so captures must run one at a
 * time.
 */
#include "chain_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "control/control.h"
#include "image/image.h"
#include "link/link.h"
#include "test_helpers.h"

namespace {

std::vector<tap_file> tap_files(const std::string& path)
{
    std::vector<tap_file> files;
    std::string why;
    if (!load_tap(path, files, why) || files.empty()) { // nothing to play: no run means anything
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), why.empty() ? "no file in it" : why.c_str());
        std::abort();
    }
    return files;
}

} // namespace

std::vector<tap_file> chain_fixture(const std::string& name)
{
    return tap_files(std::string(FIXTURES_DIR) + "/" + name);
}

const tap_file& chain_sender()
{
    // Loaded on the first call and kept until exit, so the returned reference stays valid.
    // tap_files aborts on an empty list, so at(0) has an element.
    static const tap_file program = tap_files(SENDER_TAP).at(0);
    return program;
}

chain_run capture(const std::vector<tap_file>& tape, const deck_settings& settings, const std::string& name, int ram_kb)
{
    pc_link_start(chain.link, chain_sender(), tape, settings, ram_kb);
    return capture_loaded(name);
}

chain_run capture_loaded(const std::string& name)
{
    // Clears what an earlier capture left in the globals; the link itself must already be started.
    chain.last_ack_cycle = 0;
    capture_length = 0;
    bit_count = 0;
    port_error = nullptr;
    line_idle();
    receive_bits();
    pad_capture();
    // The process id keeps test programs running side by side apart; within one process, name does
    // that.
    const std::string image = "/tmp/morvane-chain-" + std::to_string(getpid()) + "-" + name;
    image_file = std::fopen(image.c_str(), "wb");
    write_image();
    // Closing flushes the buffered image, which must be complete on disk before the command below
    // reads it.
    std::fclose(image_file);
    image_file = nullptr;

    chain_run r;
    const std::string out = image + ".tap";
    const tool_result run = run_command(std::string(MORVANE_IMAGE_PROGRAM) + " tap " + image + " " + out);
    r.report = run.out;
    r.status = run.status;
    r.tap = read_file(out);
    std::remove(image.c_str());
    std::remove(out.c_str());
    return r;
}

chain_run capture_watched(const std::vector<tap_file>& tape, const watched_settings& s, sender_watch& w,
                          const std::string& name)
{
    // Starts from a fresh chain, so this must come before the access time, stalls and link are
    // set. capture does no such reset.
    chain = chain_pc{};
    chain.link.access_ns = static_cast<std::uint64_t>(s.access_us * 1000);
    if (s.stall_us > 0) {
        chain.stall_every_us = s.stall_every_us;
        chain.stall_us = s.stall_us;
    }
    deck_settings settings;
    // Percent to fraction: 1.5 becomes 0.015.
    settings.speed_error = s.speed_percent / 100;
    settings.jitter_us = 10;
    settings.seed = 7;
    pc_link_start(chain.link, chain_sender(), tape, settings, s.ram_kb);
    sender_watch_start(w, chain.link, &chain.away);
    const chain_run r = capture_loaded(name);
    // The watch belongs to the caller, so it is detached from the global link before returning.
    sender_unwatch(chain.link);
    return r;
}
