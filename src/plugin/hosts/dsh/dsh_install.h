#pragma once
// Installing the host-native package into the DeepSeek Harness profiles through the
// host's own launcher: what the install created (so a failed one leaves nothing behind),
// the tail of the launcher's error output, and the pnpm lock-file conflicts in it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/nodejs/dsh_launcher.h"

namespace nuvemo::plugin {

inline constexpr std::size_t dshStderrTailCap = 2048;
inline constexpr std::string_view kDshNativePackage = "@nuvemo/dsh";

// The profile folders, the profiles folder and the home, for those that did not exist
// before the install began.
struct dshCreatedPaths {
  std::vector<std::string> candidates;
  bool includes(const std::string& path) const;
  // Deletes each noted path that exists now, with everything under it.
  void cleanup() const;
};
dshCreatedPaths trackDshCreatedPaths(const std::string& home);

// The last lines of the kept error output: the last three non-blank lines, trimmed, in
// order, joined by "; ".
std::string dshStderrSummary(std::string_view tail);
// A pnpm lock-file incompatibility in the summary, or its fatal form anywhere in the tail.
bool isDshPnpmConflict(std::string_view summary, std::string_view tail);

struct dshProfileInstall {
  const nodejs::Launcher* launcher = nullptr;
  std::vector<std::string> env;  // the launcher's environment (pnpm shim already first)
  std::string profile;
  std::string profileDir;
  bool rebuildAllowed = false;  // the install created the profile folder and a shim exists
};
// `<launcher> plugin --profile P add --workspace-root @nuvemo/dsh@latest`; one rebuild with
// the pinned pnpm on a lock-file conflict when allowed.
base::Status dshRunProfileInstall(const base::Context& ctx, const dshProfileInstall& in);

// `<launcher> plugin --profile P remove --workspace-root @nuvemo/dsh` for each profile that
// has the package; whether any was removed.
base::Result<bool> dshRemoveNativePackage(const base::Context& ctx, const std::string& home);

}  // namespace nuvemo::plugin
