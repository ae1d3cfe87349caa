// What the Linux program shows of a capture on standard error: while it runs, one line
// rewritten in place (only on a terminal), from a thread of its own; when it has
// ended, one summary line. Standard output keeps the system's texts alone.
#pragma once

// After the messages, before the capture: starts the status thread when standard error
// is a terminal.
void watch_capture();
// Once the capture has returned: stops the thread and clears its line.
void stop_watching();
// Once image.tap is written: its bits and bytes, and the files on the tape.
void summarize_capture(unsigned long bits_received);
