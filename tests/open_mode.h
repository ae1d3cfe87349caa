// The mode argument of open(2) and openat(2), for the test doubles that stand in for
// them: it is there only when the flags create a file, and must not be read otherwise.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

inline mode_t open_mode(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}
