#include "importer/resolve_nvt.h"

#include <mutex>

namespace nuvemo::importer {

namespace {

std::mutex& resolverMu() {
  static std::mutex mu;
  return mu;
}

NvtResolver& installed() {
  static NvtResolver fn;
  return fn;
}

}  // namespace

void setTokenResolver(NvtResolver fn) {
  std::lock_guard lk(resolverMu());
  installed() = std::move(fn);
}

base::Result<std::string> ResolveNvt(const PlatformID& platform) {
  NvtResolver fn;
  {
    std::lock_guard lk(resolverMu());
    fn = installed();
  }
  if (!fn) return base::fail("agent token resolution unavailable");
  return fn(platform);
}

}  // namespace nuvemo::importer
