#include "core/hermes_home.h"

#include <cstdlib>

#include "base/context.h"
#include "base/strings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::core {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The directory of the config file `hermes config path` reports, or "".
std::string probeHermesConfigPath(const base::Context& ctx) {
  std::string cmd = envValue("NUVCLI_HERMES_CMD");
  if (cmd.empty()) cmd = "hermes";
  sys::ProcessRequest spec;
  spec.argv = {cmd, "config", "path"};
  spec.stderrMode = sys::Output::Discard;
  spec.waitDelay = std::chrono::milliseconds(500);
  auto res = sys::runProcess(ctx, spec, kHermesProbeTimeout);
  // A helper left behind holding the pipe does not spoil an answer given with exit 0.
  bool ran = res.ok() || (res.exitCode == 0 && res.error.is(sys::kWaitDelayExpired));
  if (!ran) return "";
  std::string out = std::string(base::trimSpace(res.out));
  if (out.empty() || out[0] != '/') return "";
  return sys::dirName(out);
}

}  // namespace

base::Result<std::string> HermesHome() {
  if (auto dir = envValue("NUVCLI_HERMES_CONFIG_DIR"); !dir.empty()) return dir;
  if (auto dir = envValue("HERMES_HOME"); !dir.empty()) return dir;
  if (auto dir = probeHermesConfigPath(base::Context::background()); !dir.empty()) return dir;
  auto home = sys::homeDir();
  if (!home) return base::fail(base::Error::wrap("resolve hermes home", home.error()));
  return sys::joinPath({*home, ".hermes"});
}

}  // namespace nuvemo::core
