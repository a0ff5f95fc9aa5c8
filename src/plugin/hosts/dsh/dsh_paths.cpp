// Where DeepSeek Harness keeps its profiles and env file, and whether the native package
// is installed and active in them.
#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/hosts/dsh/dsh.h"
#include "plugin/hosts/dsh/dsh_install.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

// A failed stat, whatever its cause, counts as no directory.
bool isDir(const std::string& path) {
  auto info = sys::statPath(path);
  return info && info->isDir();
}

// True for something that exists and is not a directory; a failed stat gives false.
bool isPlainEntry(const std::string& path) {
  auto info = sys::statPath(path);
  return info && !info->isDir();
}

// Follows the keys one object at a time and gives null as soon as a level is missing or is no
// object. The result points into v, so v must outlive it.
const Value* member(const Value& v, std::initializer_list<std::string_view> keys) {
  const Value* at = &v;
  for (auto k : keys) {
    if (!at->isObject()) return nullptr;
    at = at->find(k);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// The file parsed as JSON; absent is nullopt, read and parse failures carry the labels.
base::Result<std::optional<Value>> readJSONManifest(const std::string& file, const std::string& errPath,
                                                    const std::string& readOp, const std::string& parseOp) {
  auto data = sys::readFile(file);
  if (!data) {
    if (data.error().is(base::kNotExist)) return std::optional<Value>{};
    return base::fail(IOErr(errPath, readOp, data.error()));
  }
  auto v = codec::parseJSON(*data);
  if (!v) return base::fail(IOErr(errPath, parseOp, v.error()));
  return std::optional<Value>{std::move(*v)};
}

}  // namespace

// A DSH_HOME that is unset or only spaces falls back to .dsh in the user's home. The result is
// made absolute so that every path joined to it is absolute as well.
base::Result<std::string> dshHomePath() {
  std::string home(base::trimSpace(getenvOr("DSH_HOME")));
  if (home.empty()) {
    auto user = sys::homeDir();
    if (!user) return base::fail(IOErr("dsh-home", "resolve-home", user.error()));
    home = sys::joinPath({*user, ".dsh"});
  }
  auto abs = absPath(home);
  if (!abs) return base::fail(IOErr(home, "abs-path", abs.error()));
  return *abs;
}

// Keeps the order of dshProfileNames, on which resolveDshManagedPaths relies.
std::vector<std::string> dshProfilePatchPaths(const std::string& home) {
  std::vector<std::string> out;
  for (auto profile : dshProfileNames) out.push_back(sys::joinPath({home, "profiles", profile, "cordis.patch.yml"}));
  return out;
}

// A given config path stands in for the first profile's patch only. With /x/p.yml the list is
// /x/p.yml followed by the remaining profiles' files under the home, and the env file is still the
// home's.
base::Result<dshManagedPaths> resolveDshManagedPaths(const std::string& configPath) {
  auto home = dshHomePath();
  if (!home) return base::fail(home.error());
  auto profiles = dshProfilePatchPaths(*home);
  std::string first = base::trimSpace(configPath).empty() ? profiles.front() : configPath;
  auto abs = absPath(first);
  if (!abs) return base::fail(IOErr(first, "abs-path", abs.error()));
  dshManagedPaths out;
  out.patches.push_back(*abs);
  out.patches.insert(out.patches.end(), profiles.begin() + 1, profiles.end());
  out.env = sys::joinPath({*home, ".env"});
  return out;
}

// One trace is enough, but its type must fit: a plain file named sessions does not count. A home
// that holds nothing but profile folders is no sign of use, as the install can create those
// itself.
bool dshUsageTracesPresent(const std::string& home) {
  return isPlainEntry(sys::joinPath({home, "settings.yaml"})) ||
         isPlainEntry(sys::joinPath({home, ".credentials.yaml"})) || isDir(sys::joinPath({home, "sessions"}));
}

// Demands two things: the package on disk must declare a patch, and the profile's manifest must
// list the package among its bundles. A missing manifest means not installed, while an unreadable
// or malformed one is an error, so damage is not mistaken for absence.
base::Result<bool> dshNativePackageInstalledInProfile(const std::string& profileDir) {
  std::string pkgDir = sys::joinPath({profileDir, "node_modules", "@nuvemo", "dsh"});
  auto pkg = readJSONManifest(sys::joinPath({pkgDir, "package.json"}), pkgDir, "read-package", "parse-package");
  if (!pkg) return base::fail(pkg.error());
  if (!*pkg) return false;
  const Value* patch = member(**pkg, {"dsh", "bundle", "patch"});
  if (patch == nullptr || !patch->isString() || base::trimSpace(patch->asString()).empty()) return false;

  auto profile =
      readJSONManifest(sys::joinPath({profileDir, "package.json"}), profileDir, "read-profile", "parse-profile");
  if (!profile) return base::fail(profile.error());
  if (!*profile) return false;
  const Value* bundles = member(**profile, {"dsh", "profile", "bundles"});
  if (bundles == nullptr || !bundles->isArray()) return false;
  for (const auto& b : bundles->asArray()) {
    // The whole string must match: "@nuvemo/dsh" counts, "@nuvemo/dsh@latest" does not.
    if (b.isString() && b.asString() == kDshNativePackage) return true;
  }
  return false;
}

base::Result<bool> dshNativePackageInstalled(const std::string& home) {
  // With the override set, only a package.json that is not a directory is required there; the
  // profiles and their bundle lists are not consulted.
  if (std::string dir = getenvOr("NUVCLI_DSH_NATIVE_PACKAGE_PATH"); !dir.empty()) {
    auto info = sys::statPath(sys::joinPath({dir, "package.json"}));
    if (!info) {
      if (info.error().is(base::kNotExist)) return false;
      return base::fail(IOErr(dir, "stat-package", info.error()));
    }
    return !info->isDir();
  }
  for (auto profile : dshProfileNames) {
    auto ok = dshNativePackageInstalledInProfile(sys::joinPath({home, "profiles", profile}));
    if (!ok) return base::fail(ok.error());
    // One profile without the package makes the whole answer false, whereas dshRemoveNativePackage
    // handles each profile by itself.
    if (!*ok) return false;
  }
  return true;
}

}  // namespace nuvemo::plugin
