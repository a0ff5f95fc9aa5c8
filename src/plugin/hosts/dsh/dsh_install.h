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

// The most a failure's summary of the launcher's error output holds.
inline constexpr std::size_t dshStderrTailCap = 2048;
// How much of that output is kept to find the summary in: Node and npm put the reason
// first and end with stack frames and notices. A pnpm lock-file conflict is looked for in
// the last dshStderrTailCap bytes only.
inline constexpr std::size_t dshStderrKeptBytes = std::size_t{64} << 10;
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

// The lines of the kept error output that carry the failure, trimmed, in order, joined by
// "; ", at most dshStderrTailCap bytes: the first line naming an error (Error:, ERR_,
// npm ERR!) and the last three non-blank lines that are neither stack frames nor npm
// notices.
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
