#include "plugin/privateruntime/runtime.h"

#include <chrono>
#include <cstdlib>

#include "base/strings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin::privateruntime {

using namespace std::chrono_literals;

std::string DefaultPath() {
  auto home = sys::homeDir();
  if (!home || home->empty()) return "";
  return sys::joinPath({*home, ".nuvemo", "bin", "nuvemo-runtime"});
}

Resolved Resolve() {
  const char* env = std::getenv("NUVEMO_RUNTIME_CMD");
  std::string candidate = env == nullptr ? "" : std::string(base::trimSpace(env));
  if (candidate.empty()) candidate = DefaultPath();
  if (candidate.empty()) return {};
  if (candidate[0] != '/') {
    auto found = sys::lookPath(candidate);
    if (!found) return {};
    candidate = *found;
  }
  auto info = sys::statPath(candidate);
  if (!info || info->isDir() || (info->mode & 0111) == 0) return {};
  return Resolved{candidate, true};
}

base::Status Probe(const base::Context& ctx, const std::string& executable) {
  if (executable.empty()) return base::fail("runtime executable is empty");
  sys::ProcessRequest spec;
  spec.argv = {executable, "doctor"};
  spec.combineOutput = true;
  spec.waitDelay = 1s;
  sys::ProcessResult r = sys::runProcess(ctx, spec, 10s);
  if (!r.ok()) {
    return base::fail(base::Error::withCause(
        "runtime doctor failed: " + r.error.text() + ": " + std::string(base::trimSpace(r.out)), r.error));
  }
  return {};
}

}  // namespace nuvemo::plugin::privateruntime
