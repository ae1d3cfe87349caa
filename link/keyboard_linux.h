// The keyboard on Linux: the terminal on standard input. key_waiting (link.h) is here;
// the platform's set-up calls start_keyboard once, when the program starts.
#pragma once

void start_keyboard();

// For atexit, registered before anything else that must be undone on the way out (the
// port's release): after a stop signal the program ends by that signal, last.
void end_by_stop_signal();
