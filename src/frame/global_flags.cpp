#include "frame/global_flags.h"

#include <mutex>
#include <shared_mutex>

namespace nuvemo::frame {

namespace {
std::shared_mutex& flagsMutex() {
  static std::shared_mutex m;
  return m;
}
GlobalFlags& record() {
  static GlobalFlags g;
  return g;
}
}  // namespace

void SetGlobalFlags(const GlobalFlags& flags) {
  std::unique_lock lock(flagsMutex());
  record() = flags;
}

GlobalFlags Snapshot() {
  std::shared_lock lock(flagsMutex());
  return record();
}

}  // namespace nuvemo::frame
