#pragma once
// The modification time of a stat record; Linux names the field st_mtim, macOS st_mtimespec.
#include <sys/stat.h>

#include <cstdint>

namespace nuvemo::sys {

// Nanoseconds since the epoch.
int64_t modTimeNs(const struct stat& st);

}  // namespace nuvemo::sys
