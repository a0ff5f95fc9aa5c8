/*
 * Picks the program that runs dsh plugin commands and prepares the environment it needs.
 * dshLauncher settles on an executable, dshLauncherEnv puts that executable's folder first on
 * PATH, and dshPluginArgs gives the command's arguments. dshProvisionPnpm separately writes a
 * small shell script that starts a pinned pnpm through corepack when no usable pnpm is found.
 * Environment variables can override the command, the pnpm version, the corepack path and the shim
 * folder.
 */
#include "plugin/nodejs/dsh_launcher.h"

#include <sys/stat.h>

#include "base/strings.h"
#include "plugin/nodejs/toolchain.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin::nodejs {

using namespace std::chrono_literals;

namespace {

// Guards std::stoi, which throws on empty or overflowing text: at most 8 digits, so 99999999 is
// the largest value and fits a 32-bit int.
bool isDecimal(std::string_view s) {
  return !s.empty() && s.size() < 9 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An entry that is not a directory and carries an execute bit.
bool executableFile(const std::string& path) {
  auto info = sys::statPath(path);
  return info && !info->isDir() && (info->perm() & 0111) != 0;
}

// Exists and is not a directory.
bool plainEntry(const std::string& path) {
  auto info = sys::statPath(path);
  return info && !info->isDir();
}

std::string envTrimmed(const char* name) { return std::string(base::trimSpace(getenvOr(name))); }

}  // namespace

bool dshNodeVersionSupported(const std::string& node) {
  sys::ProcessRequest spec;
  spec.argv = {node, "--version"};
  spec.stderrMode = sys::Output::Discard;
  spec.waitDelay = 1s;
  // Its own limit: a hanging node must not eat the install's deadline.
  auto r = sys::runProcess(base::Context::background(), spec, 2s);
  if (!r.ok()) return false;
  std::string_view v = base::trimSpace(r.out);
  // "v22.19.0" becomes 22, 19 and 0, and only the first two are compared. "v22" alone has one part
  // and is refused.
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  auto parts = base::split(v, ".");
  if (parts.size() < 2 || !isDecimal(parts[0]) || !isDecimal(parts[1])) return false;
  return NodeVersion{std::stoi(parts[0]), std::stoi(parts[1])}.atLeast(kMinDshNode.major, kMinDshNode.minor);
}

// A folder whose node is missing or too old is passed over even if it holds the program, and the
// search goes on. Node is started once for each folder with a match, so a long PATH can cost
// several runs.
std::string dshExecutableWithCompatibleNode(std::string_view name) {
  for (const auto& dir : base::split(getenvOr("PATH"), ":")) {
    if (base::trimSpace(dir).empty()) continue;
    std::string candidate = sys::joinPath({dir, name});
    if (!executableFile(candidate)) continue;
    if (dshNodeVersionSupported(sys::joinPath({dir, "node"}))) return candidate;
  }
  return "";
}

base::Result<Launcher> dshLauncher() {
  if (std::string cmd = envTrimmed("NUVCLI_DSH_COMMAND"); !cmd.empty()) {
    auto found = sys::lookPath(cmd);
    // An explicit command that can't be found is an error, with no fall back to dsh or npx. One
    // that is found is used without a check of its Node.js version.
    if (!found) return base::fail(found.error());
    return Launcher{*found, {}};
  }
  if (std::string dsh = dshExecutableWithCompatibleNode("dsh"); !dsh.empty()) return Launcher{dsh, {}};
  if (std::string npx = dshExecutableWithCompatibleNode(npxCommand()); !npx.empty()) {
    return Launcher{npx, {"--yes", "@deepseek-ai/dsh@latest"}};
  }
  return base::fail("DeepSeek Harness requires Node.js 22.19+ and a matching dsh or npx executable");
}

// Follows the first two choices of dshLauncher and must stay in step with them.
bool dshRealLauncherPresent() {
  if (std::string cmd = envTrimmed("NUVCLI_DSH_COMMAND"); !cmd.empty()) return sys::lookPath(cmd).has_value();
  return !dshExecutableWithCompatibleNode("dsh").empty();
}

std::vector<std::string> prependPathEnv(std::vector<std::string> env, const std::string& dir) {
  for (auto& entry : env) {
    if (base::startsWith(entry, "PATH=")) {
      // The 5 is the length of "PATH=". With dir /n, PATH=/usr/bin becomes PATH=/n:/usr/bin.
      entry = "PATH=" + dir + ":" + entry.substr(5);
      return env;
    }
  }
  env.push_back("PATH=" + dir);
  return env;
}

std::vector<std::string> dshLauncherEnv(const Launcher& launcher) {
  return prependPathEnv(sys::currentEnviron(), sys::dirName(launcher.executable));
}

std::string dshPnpmVersion() {
  std::string v = envTrimmed("NUVCLI_DSH_PNPM_VERSION");
  return v.empty() ? kDefaultPnpmVersion : v;
}

namespace {

bool dshPnpmAvailable(const std::string& launcherDir) {
  std::string beside = sys::joinPath({launcherDir, "pnpm"});
  // An entry beside the launcher decides the answer: if it lacks an execute bit, the result is
  // false and the search path is not tried.
  if (plainEntry(beside)) return executableFile(beside);
  return sys::lookPath("pnpm").has_value();
}

std::string dshCorepackPath(const std::string& launcherDir) {
  // Once set, the variable is final: a path that does not exist gives "", without trying the
  // launcher's folder or the search path. This allows corepack to be switched off.
  if (const char* set = std::getenv("NUVCLI_DSH_COREPACK_PATH"); set != nullptr) {
    return plainEntry(set) ? std::string(set) : "";
  }
  if (std::string beside = sys::joinPath({launcherDir, "corepack"}); plainEntry(beside)) return beside;
  auto found = sys::lookPath("corepack");
  return found ? *found : "";
}

std::string dshPnpmShimDir() {
  if (std::string dir = getenvOr("NUVCLI_DSH_PNPM_DIR"); !dir.empty()) return dir;
  auto cache = userCacheDir();
  return cache ? sys::joinPath({*cache, "nuvcli", "dsh-pnpm"}) : "";
}

// The shim's text is shell: a corepack path that would end its double quotes or expand
// there, or a version that is more than one word, could run other commands.
bool safeForShim(std::string_view corepack, std::string_view version) {
  return corepack.find_first_of("\"$`\\\n") == std::string_view::npos && !version.empty() &&
         version.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-_") ==
             std::string_view::npos;
}

}  // namespace

std::string dshProvisionPnpm(const Launcher& launcher) {
  const std::string launcherDir = sys::dirName(launcher.executable);
  // Naming a shim folder forces the shim even when pnpm is already available.
  if (getenvOr("NUVCLI_DSH_PNPM_DIR").empty() && dshPnpmAvailable(launcherDir)) return "";
  std::string corepack = dshCorepackPath(launcherDir);
  const std::string version = dshPnpmVersion();
  if (corepack.empty() || !safeForShim(corepack, version)) return "";
  std::string dir = dshPnpmShimDir();
  if (dir.empty() || !sys::mkdirAll(dir, 0755)) return "";
  std::string shim = sys::joinPath({dir, "pnpm"});
  std::string text = "#!/bin/sh\nexport COREPACK_ENABLE_DOWNLOAD_PROMPT=0\nexport COREPACK_ENABLE_STRICT=0\nexec \"" +
                     corepack + "\" pnpm@" + version + " \"$@\"\n";
  // The chmod sets the mode exactly, since a umask can take bits away from the one requested at
  // creation.
  if (!sys::writeFileFsync(shim, text, 0755) || ::chmod(shim.c_str(), 0755) != 0) return "";
  return dir;
}

// Only the add form carries the @latest tag; removal names the package alone.
std::vector<std::string> dshPluginArgs(const std::string& profile, bool add) {
  if (add) return {"plugin", "--profile", profile, "add", "--workspace-root", "@nuvemo/dsh@latest"};
  return {"plugin", "--profile", profile, "remove", "--workspace-root", "@nuvemo/dsh"};
}

}  // namespace nuvemo::plugin::nodejs
