// Shared pieces of the stand-in's own sources.
#pragma once

#include <sys/stat.h>

// The read-only attribute is a property of the file, as on the original platform:
// set when the owner may not write it (SetFileAttributesA clears the write bits for
// it). Asking the system whether we may write would tell something else, and a
// process running as root may write everything.
inline bool win32_mode_read_only(mode_t mode)
{
    return (mode & S_IWUSR) == 0;
}
