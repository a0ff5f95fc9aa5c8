#pragma once
// Finding the DeepSeek Harness launcher: a `dsh` (else `npx`) on the search path whose own
// folder holds a Node.js new enough for the host, so the launcher runs with that Node.js
// and not with an older one earlier on PATH. Also the pinned pnpm shim through corepack.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nuvemo::plugin::nodejs {

struct Launcher {
  std::string executable;
  std::vector<std::string> args;  // leading arguments before the plugin command
};

// `<node> --version` within 2 s of its own reports at least 22.19.
bool dshNodeVersionSupported(const std::string& node);
// The first PATH folder holding an executable `name` beside a supported node, or "".
std::string dshExecutableWithCompatibleNode(std::string_view name);
// NUVCLI_DSH_COMMAND, else dsh, else npx --yes @deepseek-ai/dsh@latest; otherwise
// "DeepSeek Harness requires Node.js 22.19+ and a matching dsh or npx executable".
base::Result<Launcher> dshLauncher();
// Whether a real dsh (not the npx fallback) is available.
bool dshRealLauncherPresent();

// A copy of env whose first PATH entry gets `dir` in front (or PATH=<dir> appended).
std::vector<std::string> prependPathEnv(std::vector<std::string> env, const std::string& dir);
// This process's environment with the launcher's folder first on PATH.
std::vector<std::string> dshLauncherEnv(const Launcher& launcher);

// NUVCLI_DSH_PNPM_VERSION or the default.
std::string dshPnpmVersion();
// The folder of a `pnpm` shim running corepack's pinned pnpm, or "" when none is needed
// or none can be made (the install then goes on without it).
std::string dshProvisionPnpm(const Launcher& launcher);

// `plugin --profile <name> add --workspace-root @nuvemo/dsh@latest` or the remove form.
std::vector<std::string> dshPluginArgs(const std::string& profile, bool add);

}  // namespace nuvemo::plugin::nodejs
