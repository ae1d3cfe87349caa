/*
 * Turns tapes already read into HTML pages, each with a one-line summary and an exit status. A
 * single tape or a set of merged passes goes straight to the page builders. A folder is listed,
 * read in parallel into one slot per name, then sorted on one thread into tapes and skipped files
 * before its sections are built in parallel and joined. Results come back through html and said,
 * while progress and refusals go to standard error.
 */
#include "tools/page_command.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tape/report/map_svg.h"
#include "tape/report/recording_report.h"
#include "tape/report/report.h"

std::string recording_line(const recording_facts& facts)
{
    char* text = nullptr;
    std::size_t size = 0;
    // The stream grows a heap buffer; text and size are only dependable once it is flushed or
    // closed, so fclose must come before the copy. The buffer is the caller's, hence the free.
    std::FILE* f = open_memstream(&text, &size);
    if (f == nullptr)
        return "";
    print_recording_facts(facts, f);
    std::fclose(f);
    std::string line(text, size);
    std::free(text);
    // Trailing newlines go so that the text can stand inside a page; newlines between lines stay.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

int tape_page(const page_tape& tape, std::string& html, std::string& said)
{
    html = page_html(tape);
    const std::size_t files = tape.report.files.size();
    said = "the page of " + std::to_string(files) + " " + plural(files, "file", "files") + ", " +
           map_time(tape.report.tape_seconds) + " of tape: " + tape_status_words(tape.report) + ", " +
           std::to_string(html.size()) + " bytes";
    return tape_clean(tape.report) ? 0 : 1;
}

int merged_tape_page(const merged_tape& merged, const std::vector<tape_report>& passes,
                     const std::vector<std::string>& names, std::string& html, std::string& said)
{
    // names must hold at least as many entries as passes, since both are read with the same index.
    std::vector<page_tape> tapes;
    for (std::size_t p = 0; p < passes.size(); ++p)
        tapes.push_back({names[p], passes[p], ""});
    html = merged_page_html(merged, tapes);
    const std::size_t files = merged.files.size();
    said = "the page of " + std::to_string(files) + " " + plural(files, "file", "files") + " merged from " +
           std::to_string(passes.size()) + " passes: " + merged_status_words(merged) + ", " +
           std::to_string(html.size()) + " bytes";
    return merged_clean(merged) ? 0 : 1;
}

namespace {

// The folder's own entries but its subfolders, by name; hidden ones left out too (a
// page being written into the folder is one until it is complete).
bool folder_files(const std::string& dir, std::vector<std::string>& names)
{
    // On false, errno is still opendir's, which folder_page prints.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return false;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st;
        // The dot test also drops "." and "..". stat follows links, so a link to a folder is left
        // out, and so is a dangling one.
        if (name[0] != '.' && stat((dir + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the page and its numbering the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return true;
}

// job(k) for every k below n, on every core.
template <typename F>
void on_every_core(std::size_t n, F job)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each k to one worker, and a slow job holds up only the worker
        // that took it.
        for (std::size_t k; (k = next++) < n;)
            job(k);
    };
    // hardware_concurrency may give 0, so at least one worker is kept. With 8 cores and 3 jobs
    // there are 3 workers: two threads and the caller.
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), n));
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
}

} // namespace

int folder_page(const std::string& dir, tape_reader read, std::string& html, std::string& said)
{
    std::vector<std::string> names;
    if (!folder_files(dir, names)) {
        std::fprintf(stderr, "morvane-image: cannot read the folder %s: %s\n", dir.c_str(), std::strerror(errno));
        return 2;
    }
    struct entry {
        page_tape tape;
        std::string skipped; // what it is, when it is no tape
        int status = 0;
    };
    // Sized before the threads start, so no slot moves while they write.
    std::vector<entry> entries(names.size());
    std::size_t done = 0;
    std::mutex progress;
    // read is called from several threads at once and has to allow that.
    on_every_core(entries.size(), [&](std::size_t k) {
        entry& e = entries[k];
        struct stat st;
        const std::string path = dir + "/" + names[k];
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            e.skipped = "not a regular file"; // a FIFO would wait for a writer
        else
            e.status = read(path, e.tape, e.skipped);
        e.tape.name = names[k];
        if (entries.size() > 1) {
            // Guards the count and its printing together, so the numbers come out in rising order.
            const std::lock_guard<std::mutex> hold(progress);
            std::fprintf(stderr, "morvane-image: %zu of %zu files read: %s\n", ++done, entries.size(), names[k].c_str());
        }
    });

    std::vector<page_tape> tapes;
    std::vector<std::string> skipped;
    bool clean = true; // a file that could not be read is a tape that may be lost
    for (entry& e : entries) {
        // A failed read lowers the status to 1; a file that is merely no tape is listed as skipped
        // and leaves it alone.
        if (e.status != 0 || !e.skipped.empty()) {
            skipped.push_back(e.tape.name + ": " + (e.status != 0 ? "could not be read (said above)" : e.skipped));
            clean = clean && e.status == 0;
            continue;
        }
        clean = clean && tape_clean(e.tape.report);
        tapes.push_back(std::move(e.tape));
    }
    for (const std::string& s : skipped)
        std::fprintf(stderr, "morvane-image: skipped %s\n", s.c_str());
    if (tapes.empty()) {
        std::fprintf(stderr, "morvane-image: no capture and no sound recording in %s, so no page\n", dir.c_str());
        return 2;
    }
    std::vector<std::string> sections(tapes.size());
    // Sections are numbered from 1 in the order of tapes, so tapes[0] is section 1.
    on_every_core(tapes.size(), [&](std::size_t k) { sections[k] = tape_section_html(tapes[k], k + 1); });
    html = tapes_page_html(tapes, dir, skipped, sections);
    std::size_t damaged = 0;
    for (const page_tape& t : tapes)
        damaged += !tape_clean(t.report);
    said = "the page of " + std::to_string(tapes.size()) + " " + plural(tapes.size(), "tape", "tapes") + " (" +
           std::to_string(damaged) + " damaged), " + std::to_string(skipped.size()) + " " +
           plural(skipped.size(), "file", "files") + " skipped, " + std::to_string(html.size()) + " bytes";
    return clean ? 0 : 1;
}
