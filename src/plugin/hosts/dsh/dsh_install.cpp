/*
 * Runs the host launcher's plugin command to add the native package to the profiles or remove it,
 * and condenses the launcher's error output into a message when that fails. dshWriter::Prepare
 * notes which folders are missing before the launcher runs, installs profile by profile through
 * dshRunProfileInstall, then checks that the package and the memory command can be found. When a
 * profile install fails, the folders noted as missing are deleted again. Removal asks each profile
 * whether it has the package and needs the launcher only if one does.
 */
#include "plugin/hosts/dsh/dsh_install.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/hosts/dsh/dsh.h"
#include "plugin/hosts/dsh/dsh_blocks.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin {

using namespace std::chrono_literals;

namespace {

// The looser wordings are tried on the summary only, because ordinary output could contain them.
// The summary has no line feeds, so "Unsupported .*lockfile" can also match across two of its
// joined lines.
const RE2& conflictPattern() {
  static const RE2 re(
      "(?i)ERR_PNPM_(LOCKFILE|MODULES)_BREAKING_CHANGE|created (?:by|using) a different version|Unsupported "
      ".*lockfile");
  return re;
}

// Just the pnpm error codes, distinct enough to be searched for in the raw tail.
const RE2& fatalConflictPattern() {
  static const RE2 re("(?i)ERR_PNPM_(LOCKFILE|MODULES)_BREAKING_CHANGE");
  return re;
}

// The error is unset on success. The summary field holds the raw error output as kept by the run;
// callers condense it with dshStderrSummary.
struct RunOutcome {
  base::Error err;
  std::string summary;
};

// The launcher's plugin command; both output streams reach our standard error as they come.
sys::ProcessRequest pluginCommand(const nodejs::Launcher& launcher, std::vector<std::string> env,
                                  const std::string& profile, bool add) {
  sys::ProcessRequest spec;
  spec.argv = {launcher.executable};
  spec.argv.insert(spec.argv.end(), launcher.args.begin(), launcher.args.end());
  auto tail = nodejs::dshPluginArgs(profile, add);
  spec.argv.insert(spec.argv.end(), tail.begin(), tail.end());
  spec.env = std::move(env);
  // Keeps the child's text out of our own standard output.
  spec.stdoutMode = sys::Output::ToStderr;
  spec.stderrMode = sys::Output::ToStderr;
  // Limits the wait for pipes that a surviving grandchild holds open after the launcher has
  // exited; runPlugin accepts that case when the exit code is 0.
  spec.waitDelay = 5s;
  return spec;
}

base::Error noLauncher(const std::string& hint) {
  return output::Invalid("no DeepSeek Harness launcher with Node.js 22.19+ was found on PATH", hint);
}

// The launcher's plugin command with its error output kept as well, to tell what failed.
RunOutcome runPlugin(const base::Context& ctx, const nodejs::Launcher& launcher, std::vector<std::string> env,
                     const std::string& profile, bool add) {
  sys::ProcessRequest spec = pluginCommand(launcher, std::move(env), profile, add);
  spec.stderrMode = sys::Output::CaptureAndStderr;
  spec.keepLast = dshStderrKeptBytes;
  auto r = sys::runProcess(ctx, spec);
  // The child succeeded and only a grandchild kept the pipes open.
  if (r.ok() || (r.waitDelayExpired && r.exitCode == 0)) return {};
  return {r.error, std::move(r.err)};
}

RunOutcome runOnce(const base::Context& ctx, const dshProfileInstall& in) {
  return runPlugin(ctx, *in.launcher, in.env, in.profile, true);
}

// The launcher's own output (also on standard error) tells what to fix; this is no file
// permission or disk space matter.
base::Error launcherFailure(const std::string& op, const base::Error& err, const std::string& summary,
                            const std::string& retry) {
  // The original error is wrapped, not replaced, so it remains the cause beneath the longer text.
  base::Error cause = summary.empty() ? err : base::Error::withCause(err.text() + ": " + summary, err);
  auto e = output::IOErr(std::string(kDshNativePackage), op, cause);
  e.hint = "Fix what the DeepSeek Harness launcher reported, then retry `" + retry + "`";
  return e;
}

// The launcher's environment with the pnpm shim first when one is needed: the launcher's
// plugin command runs pnpm from PATH for removals too.
std::vector<std::string> dshPluginEnv(const nodejs::Launcher& launcher, std::string* shimDir) {
  // An empty shim path means none is needed or available, and PATH is then left as it was. Prepare
  // reads the path through shimDir to decide whether a rebuild is allowed; removal passes null.
  std::vector<std::string> env = nodejs::dshLauncherEnv(launcher);
  std::string shim = nodejs::dshProvisionPnpm(launcher);
  if (!shim.empty()) env = nodejs::prependPathEnv(std::move(env), shim);
  if (shimDir != nullptr) *shimDir = shim;
  return env;
}

}  // namespace

// Compares plain strings, so the path must be spelled as trackDshCreatedPaths built it, from the
// same home.
bool dshCreatedPaths::includes(const std::string& path) const {
  return std::find(candidates.begin(), candidates.end(), path) != candidates.end();
}

// Deletion errors are dropped because the caller is already reporting the failure that led here.
// With no candidates it does nothing.
void dshCreatedPaths::cleanup() const {
  for (const auto& p : candidates) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
}

// Must run before the launcher does, or folders it has just made would pass for the user's. If
// home and profiles exist but headless does not, only headless is noted; if the home is missing,
// all four paths are.
dshCreatedPaths trackDshCreatedPaths(const std::string& home) {
  dshCreatedPaths created;
  std::string profiles = sys::joinPath({home, "profiles"});
  for (const char* profile : {"web", "headless"}) {
    std::string dir = sys::joinPath({profiles, profile});
    if (!sys::exists(dir)) created.candidates.push_back(dir);
  }
  for (const auto& p : {profiles, home}) {
    if (!sys::exists(p)) created.candidates.push_back(p);
  }
  return created;
}

// An early error is kept even when later lines push it out: "Error: boom", "at f", "a", "b", "c",
// "d" gives "Error: boom; b; c; d".
std::string dshStderrSummary(std::string_view tail) {
  auto frameOrNotice = [](std::string_view t) { return t.starts_with("at ") || t.starts_with("npm notice"); };
  // A line that starts with an error (Node also prints the source line that threw, which
  // merely mentions one).
  auto namesError = [&](std::string_view t) {
    if (frameOrNotice(t)) return false;
    std::string lower = base::toLower(t);
    // Takes the leading run of letters as the first word: "TypeError: x" gives "TypeError" and
    // counts, while "throw new Error(x)" gives "throw" and does not. With letters only, the whole
    // line is the word.
    size_t word = t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    std::string_view first = t.substr(0, word);
    return first.ends_with("Error") || t.starts_with("ERR_") || t.starts_with("ERR!") ||
           base::startsWith(lower, "error") || base::startsWith(lower, "npm error") ||
           base::startsWith(lower, "npm err!");
  };
  std::string firstError;
  std::vector<std::string> last;
  for (const auto& line : base::split(base::trimSpace(tail), "\n")) {
    std::string_view t = base::trimSpace(line);
    if (t.empty()) continue;
    if (firstError.empty() && namesError(t)) firstError = t;
    if (!frameOrNotice(t)) last.emplace_back(t);
  }
  if (last.size() > 3) last.erase(last.begin(), last.end() - 3);
  // Skipped when the error is among the last three lines already, so it is not shown twice.
  if (!firstError.empty() && std::find(last.begin(), last.end(), firstError) == last.end()) {
    last.insert(last.begin(), firstError);
  }
  std::string summary = base::join(last, "; ");
  if (summary.size() <= dshStderrTailCap) return summary;
  // Steps back from UTF-8 continuation bytes so no character is split. If a three-byte character
  // starts at byte 2047, the cut moves from 2048 to 2047 and the character is left out whole.
  size_t cut = dshStderrTailCap;
  while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;
  return summary.substr(0, cut);
}

bool isDshPnpmConflict(std::string_view summary, std::string_view tail) {
  return RE2::PartialMatch(summary, conflictPattern()) || RE2::PartialMatch(tail, fatalConflictPattern());
}

base::Status dshRunProfileInstall(const base::Context& ctx, const dshProfileInstall& in) {
  RunOutcome out = runOnce(ctx, in);
  if (!out.err) return {};
  // A lock-file conflict is judged on the last bytes only, where pnpm ends with it.
  std::string_view tail = out.summary;
  // The view points into out.summary, so it must not be used once out is assigned again by the
  // rebuild below.
  if (tail.size() > dshStderrTailCap) tail.remove_prefix(tail.size() - dshStderrTailCap);
  std::string summary = dshStderrSummary(out.summary);
  if (isDshPnpmConflict(dshStderrSummary(tail), tail)) {
    // Deleting the dependencies is acceptable only in a folder this install made itself; a profile
    // that was there before keeps its lock file and modules.
    if (in.rebuildAllowed) {
      std::error_code ec;
      std::filesystem::remove_all(sys::joinPath({in.profileDir, "node_modules"}), ec);
      std::filesystem::remove(sys::joinPath({in.profileDir, "pnpm-lock.yaml"}), ec);
      std::cerr << "Rebuilding the DSH " << in.profile << " profile dependencies with the pinned pnpm...\n"
                << std::flush;
      // The second run is the last: if it fails, its own output is reported and no further
      // conflict check is made.
      out = runOnce(ctx, in);
      if (!out.err) return {};
      summary = dshStderrSummary(out.summary);
    } else {
      summary =
          "existing profile dependencies use an incompatible pnpm version; the profile was left unchanged — "
          "run pnpm install --force in " +
          in.profileDir + " and retry";
    }
  }
  return base::fail(
      launcherFailure("dsh-profile-install-" + in.profile, out.err, summary, "nuvcli plugin install dsh"));
}

base::Status dshWriter::Prepare(const base::Context& ctx, const Detection*) {
  auto launcher = nodejs::dshLauncher();
  if (!launcher)
    return base::fail(noLauncher("Install Node.js 22.19+ with npm, then retry `nuvcli plugin install dsh`"));
  std::string home;
  dshCreatedPaths created;
  // With the package path set, nothing is installed: home stays empty and no folders are noted, so
  // the later cleanup calls do nothing. dshNativePackageInstalled then checks that path and does
  // not use home.
  if (getenvOr("NUVCLI_DSH_NATIVE_PACKAGE_PATH").empty()) {
    auto resolved = dshHomePath();
    if (!resolved) return base::fail(resolved.error());
    home = *resolved;
    created = trackDshCreatedPaths(home);
    std::string shim;
    std::vector<std::string> env = dshPluginEnv(*launcher, &shim);
    for (auto profile : dshProfileNames) {
      std::string dir = sys::joinPath({home, "profiles", profile});
      std::cerr << "Installing or updating @nuvemo/dsh@latest in the DSH " << profile << " profile\u2026\n"
                << std::flush;
      // Both conditions matter: the folder must be new, so that no user state is lost, and there
      // must be a shim, so that the rebuild runs the pinned pnpm. The launcher pointer refers to
      // the local above, which outlives the loop.
      dshProfileInstall in{&*launcher, env, std::string(profile), dir, created.includes(dir) && !shim.empty()};
      if (auto st = dshRunProfileInstall(ctx, in); !st) {
        // Cleanup covers all noted folders, so a profile installed earlier in this loop goes too
        // if its folder was new.
        created.cleanup();
        return st;
      }
    }
  }
  // A launcher that exits with success is not taken as proof; the manifests on disk are read
  // again.
  auto installed = dshNativePackageInstalled(home);
  if (!installed) return base::fail(installed.error());
  if (!*installed) {
    created.cleanup();
    return base::fail(
        output::IOErr(std::string(kDshNativePackage), "resolve-package",
                      base::Error(std::string(kDshNativePackage) + " is still unavailable after DSH profile install")));
  }
  // The patch block will name this command, so its absence is reported before any config is
  // written by this writer's later steps.
  if (!sys::lookPath(dshMemoryCommand())) {
    created.cleanup();
    return base::fail(
        output::Invalid("npx was not found on PATH", "Install Node.js/npm, then retry `nuvcli plugin install dsh`"));
  }
  return {};
}

base::Result<bool> dshRemoveNativePackage(const base::Context& ctx, const std::string& home) {
  // Found on first need and then reused, so an uninstall with no package in any profile works
  // without Node.js on PATH.
  std::optional<nodejs::Launcher> launcher;
  std::vector<std::string> env;
  bool removed = false;
  for (auto profile : dshProfileNames) {
    auto installed = dshNativePackageInstalledInProfile(sys::joinPath({home, "profiles", profile}));
    if (!installed) return base::fail(installed.error());
    if (!*installed) continue;
    if (!launcher) {
      auto found = nodejs::dshLauncher();
      if (!found) {
        return base::fail(
            noLauncher("Remove @nuvemo/dsh from the web and headless profiles after restoring Node.js/npm"));
      }
      launcher = *found;
      env = dshPluginEnv(*launcher, nullptr);
    }
    RunOutcome out = runPlugin(ctx, *launcher, env, std::string(profile), false);
    // Stops at the first failure, leaving earlier profiles already cleared. A retry passes over
    // those, since they no longer report the package as installed.
    if (out.err) {
      return base::fail(launcherFailure("dsh-profile-remove-" + std::string(profile), out.err,
                                        dshStderrSummary(out.summary), "nuvcli plugin uninstall dsh"));
    }
    removed = true;
  }
  return removed;
}

}  // namespace nuvemo::plugin
