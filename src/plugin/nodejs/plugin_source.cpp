#include "plugin/nodejs/plugin_source.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "plugin/nodejs/toolchain.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/process.h"

namespace nuvemo::plugin::nodejs {

using base::Error;

namespace {

constexpr const char* kNodeDownloadSite = "nodejs.org";

}  // namespace

base::Result<std::string> globalNpmPackagePath(const base::Context& ctx, const npmPluginPackage& pkg) {
  auto root = NpmRootGlobal(pkg.rootBoundToDeadline ? ctx : ctx.baseContext());
  if (!root) {
    if (root.error().is(sys::kExecNotFound)) return base::fail(Error::wrap("npm not found on PATH", root.error()));
    return base::fail(Error::wrap("`npm root -g` failed", root.error()));
  }
  if (root->empty()) return std::string();
  std::string candidate = sys::joinPath({*root, pkg.package});
  auto ok = pkg.accept(candidate);
  if (!ok) return base::fail(ok.error());
  return *ok ? candidate : std::string();
}

base::Status ensureNpmPackageInstalled(const base::Context& ctx, const npmPluginPackage& pkg) {
  configNoticeWriter() << "Installing " << pkg.package << " from npm\u2026\n";
  auto st = NpmInstallGlobal(ctx, pkg.package);
  if (st) return {};
  if (st.error().is(sys::kExecNotFound)) {
    return base::fail(Error::wrap(fmt::format("npm not found on PATH \u2014 install Node 18+ from {} or your package "
                                              "manager, then retry",
                                              kNodeDownloadSite),
                                  st.error()));
  }
  return base::fail(Error::wrap(fmt::format("`npm install -g {}` failed", pkg.package), st.error()));
}

base::Result<std::string> resolvePluginSource(const base::Context& ctx, const npmPluginPackage& pkg,
                                              const std::string& fixed, bool installIfMissing) {
  if (!fixed.empty()) return fixed;
  if (std::string v = getenvOr(pkg.overrideVar.c_str()); !v.empty()) {
    configNoticeWriter() << "warning: using " << pkg.overrideVar << " override (" << base::goQuote(v)
                         << "); set this only if you know why\n";
    return v;
  }
  if (auto found = globalNpmPackagePath(ctx, pkg); found && !found->empty()) return *found;
  if (!installIfMissing) return std::string();
  if (auto st = ensureNpmPackageInstalled(ctx, pkg); !st) return base::fail(st.error());
  auto found = globalNpmPackagePath(ctx, pkg);
  if (!found && pkg.lookupErrorsAfterInstall) return base::fail(found.error());
  if (found && !found->empty()) return *found;
  return base::fail(fmt::format(
      "after `npm install -g {0}`, the package is still not resolvable via `npm root -g`; check npm's global prefix",
      pkg.package));
}

}  // namespace nuvemo::plugin::nodejs
