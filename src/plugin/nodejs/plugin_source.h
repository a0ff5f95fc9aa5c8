#pragma once
// Where a host's Nuvemo plugin bundle comes from when the host takes it as a directory
// delivered by an npm package: a fixed directory, an override variable (with a warning),
// the package under `npm root -g`, or a fresh `npm install -g`.
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::plugin::nodejs {

struct npmPluginPackage {
  std::string package;      // "@nuvemo/claude-code"
  std::string overrideVar;  // "NUVCLI_CLAUDE_PLUGIN_SOURCE"
  // Whether <root>/<package> holds a usable bundle; an error means it could not be told.
  std::function<base::Result<bool>(const std::string& dir)> accept;
  // `npm root -g` ends with the install's deadline; otherwise only the base context ends it.
  bool rootBoundToDeadline = true;
  // After `npm install -g`, a failed lookup reports its own error instead of "still not
  // resolvable".
  bool lookupErrorsAfterInstall = true;
};

// The package directory under `npm root -g`, "" when the root is empty or the package is
// absent. Errors: "npm not found on PATH: %w", "`npm root -g` failed: %w", or accept's.
base::Result<std::string> globalNpmPackagePath(const base::Context& ctx, const npmPluginPackage& pkg);

// Announces and runs `npm install -g <package>` with its output on standard error.
base::Status ensureNpmPackageInstalled(const base::Context& ctx, const npmPluginPackage& pkg);

// The first source that applies; "" with no error when nothing is found and
// installIfMissing is false. Never fails without installIfMissing.
base::Result<std::string> resolvePluginSource(const base::Context& ctx, const npmPluginPackage& pkg,
                                              const std::string& fixed, bool installIfMissing);

}  // namespace nuvemo::plugin::nodejs
