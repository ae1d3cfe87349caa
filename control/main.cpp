#include "control/control.h"

// The command line is not read: nothing changes what a transfer does.
int main()
{
    return run_transfer();
}
