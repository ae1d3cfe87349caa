// The keyboard on Linux: the terminal on standard input. key_waiting (link.h) is here;
// the platform's set-up calls start_keyboard once, when the program starts.
#pragma once

void start_keyboard();

// For a program whose input may be a pipe or a file with no one behind it (the demo):
// called before the keyboard starts, it makes only a byte that arrives a key, not the
// end of the input. A terminal is unchanged.
void keys_are_bytes();
// A key given by the program itself (the demo's, once its tape has ended with no one at
// a keyboard): key_waiting reports it as any other.
void give_key();

// For atexit, registered before anything else that must be undone on the way out (the
// port's release): after a stop signal the program ends by that signal, last.
void end_by_stop_signal();
