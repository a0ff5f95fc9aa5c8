/*
 * Flattens a file's modification time into one integer: 2 s and 5 ns become 2000000005.
 */
#include "sys/stat_time.h"

namespace nuvemo::sys {

int64_t modTimeNs(const struct stat& st) {
#ifdef __APPLE__
  const timespec& t = st.st_mtimespec;
#else
  const timespec& t = st.st_mtim;
#endif
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace nuvemo::sys
