// The pulse image writer: each captured bit becomes the pulse 1,0 (a 1) or 1,0,0 (a 0).
#pragma once

void write_image();
void emit_pulse(int bit);
void put_image_bit(int bit);
void pad_image(); // completes the last byte; the image has reached image_file only then
