// The capture's three moments, for a platform that shows more of a capture than the
// system's texts (Linux's status line and summary). Chosen at link time, as the port's
// operations are: hooks_silent.cpp has them empty, for DOS and the test builds.
#pragma once

// After the messages, just before the capture.
void capture_begins();
// The capture has ended (a key, a stop signal, the port, a full buffer); its last bits
// are not yet completed into a byte. Nothing here may wait: the image comes first.
void capture_ends();
// image.tap holds the whole image, flushed; only the closing messages come after.
void image_written();

// The capture's clock in seconds, for the status line's "no bit for 10 s": the wall
// clock on a real port, the virtual Oric's own in the demo, which runs faster than
// real time. Read from the status thread.
double capture_seconds();
