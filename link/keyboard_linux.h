// The keyboard on Linux: the terminal on standard input. key_waiting (link.h) is here;
// the platform's set-up calls start_keyboard once, when the program starts.
#pragma once

void start_keyboard();
