// The program's words. The system's texts go to standard output as they stand (say);
// the program's own go to standard error after its name (tell). DOS cannot redirect
// standard error (MORVANE > LOG would lose them), so MORVANE.COM keeps its own on
// standard output, beside the system's texts, without the name.
#pragma once

#include <cstddef>

constexpr char message_prefix[] = "morvane: ";

// Before anything else: standard input, output and error that were closed when the
// program started are opened onto /dev/null, so that no file the program opens (the
// port's device, image.tap) takes their number and receives its messages.
void open_standard_streams();

void say(const char* text);
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A whole line of the program's own, already with its prefix and newline (a status
// line's summary, say), on tell's way.
void tell_text(const char* text, std::size_t length);

// From this call on, the program's messages get `seconds` in all to reach their
// destination: once the image is written nothing may hold the end, not a terminal whose
// output is stopped (Ctrl-S), nor one nobody reads, nor a full pipe. What cannot be
// written by then is dropped. Before it, a message waits as long as its destination
// makes it.
void bound_messages(double seconds);
// Milliseconds left of that time (0 once it has run out); -1 when there is no bound.
int message_time_left();
