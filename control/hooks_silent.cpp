// The capture's moments where nothing more than the system's texts is shown.
#include "control/hooks.h"

void capture_begins() {}
void capture_ends() {}
void image_written() {}
