/*
 * Finds the Codex executable and its config folder, and runs the CLI to add, upgrade and remove
 * the nuvemo marketplace. The commands take their environment from codexCommandEnv, which sets
 * CODEX_HOME to the folder codexConfigDir chose, so the CLI and this program work on the same
 * files. A failed run becomes an error whose hint quotes the condensed CLI output; two outcomes, a
 * source conflict and a marketplace already gone, are recognised by their wording and handled.
 * Separately, assertCodexHookRuntime checks that something can run the hooks: the private runtime
 * if there is one, otherwise a recent enough Node.
 */
#include "plugin/hosts/codex/codex_cli.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin {

using base::Error;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRepoAddress = "github.com/Quorvane-AI/Nuvemo";

Error withHint(output::CLIError e, std::string hint) {
  e.hint = std::move(hint);
  return e.toError();
}

// One execute bit for owner, group or others is enough; whether the current user may run the file
// is not tested.
bool isExecutableFile(const std::string& path) {
  auto info = sys::statPath(path);
  return info && info->isRegular() && (info->perm() & 0111) != 0;
}

// Runs the Codex CLI with the given environment; the lookup failure is the run's error.
sys::ProcessResult runCodex(const base::Context& ctx, const std::vector<std::string>& env,
                            std::vector<std::string> args, bool combine) {
  auto exe = resolveCodexExecutable();
  if (!exe) {
    // Returned as a finished run with an error and no output, so callers test r.ok() once for both
    // a missing CLI and a failing one.
    sys::ProcessResult r;
    r.error = exe.error();
    return r;
  }
  sys::ProcessRequest spec;
  spec.argv = {*exe};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env;
  spec.combineOutput = combine;
  spec.waitDelay = codexCLIWaitDelay;
  return sys::runProcess(ctx, spec);
}

// Matched on lower-cased text, so only a change in the wording itself, not in its capitals, would
// stop the match.
bool isCodexMarketplaceSourceConflict(std::string_view output) {
  return base::toLower(output).find("already added from a different source") != std::string::npos;
}

// Codex fails a removal when neither its config nor its working copy holds the marketplace.
bool isCodexMarketplaceGone(std::string_view output) {
  return base::toLower(output).find("is not configured or installed") != std::string::npos;
}

std::string codexMarketplaceAddHint(std::string_view output) {
  std::string condensed = trimForHint(output);
  // By the time this hint is built, addCodexMarketplace has already tried to remove the other
  // registration itself.
  if (isCodexMarketplaceSourceConflict(condensed)) {
    return "The nuvemo marketplace is registered from another source and deregistering it automatically did not "
           "clear the conflict. Run `codex plugin marketplace remove nuvemo` yourself, then retry `nuvcli plugin "
           "install codex`. Codex CLI output: " +
           condensed;
  }
  return std::string("Marketplace add failed. Check network reachability for ") + kRepoAddress +
         " and that the repo is reachable. To override, run the command manually and re-attempt `nuvcli plugin "
         "install codex`. Codex CLI output: " +
         condensed;
}

// Go's strconv.Atoi: an optional sign and decimal digits.
std::optional<int> atoi(std::string_view s) {
  // from_chars does not accept a leading '+', so the sign is taken off first and applied at the
  // end.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be a number that fits an int: "22" gives 22, while "22x" and an
  // overflowing value give nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

// For "v22.3.0\n" the newline is trimmed, the 'v' dropped and the text cut at the first dot, which
// leaves "22" and returns 22. Output without a dot is parsed whole.
base::Result<int> nodeMajorVersion(const base::Context& ctx, const std::string& node) {
  sys::ProcessRequest spec;
  spec.argv = {node, "-v"};
  spec.waitDelay = 10s;
  sys::ProcessResult r = sys::runProcess(ctx, spec, 10s);
  if (!r.ok()) return base::fail(r.error);
  std::string_view v = base::trimSpace(r.out);
  std::string_view digits = v;
  if (!digits.empty() && digits[0] == 'v') digits.remove_prefix(1);
  digits = digits.substr(0, digits.find('.'));
  auto major = atoi(digits);
  if (!major) return base::fail("unexpected `node -v` output " + base::goQuote(v));
  return *major;
}

}  // namespace

// System-wide bundles come before those in the user's home, and the caller takes the first that is
// executable. An empty home leaves just the two system paths.
std::vector<std::string> codexAppBundleCandidates(const std::string& home) {
  std::vector<std::string> out{"/Applications/ChatGPT.app/Contents/Resources/codex",
                               "/Applications/Codex.app/Contents/Resources/codex"};
  if (!home.empty()) {
    out.push_back(sys::joinPath({home, "Applications/ChatGPT.app/Contents/Resources/codex"}));
    out.push_back(sys::joinPath({home, "Applications/Codex.app/Contents/Resources/codex"}));
  }
  return out;
}

base::Result<std::string> resolveCodexExecutableFromCandidates(const std::string& goos,
                                                               const std::vector<std::string>& candidates) {
  // An explicit command is final: if it cannot be found, its error is returned rather than another
  // Codex being used unnoticed.
  if (std::string cmd = getenvOr("NUVCLI_CODEX_CMD"); !cmd.empty()) return sys::lookPath(cmd);
  auto onPath = sys::lookPath("codex");
  // Bundle paths are tried only on macOS, and only after PATH has failed.
  if (onPath || goos != "darwin") return onPath;
  for (const auto& c : candidates) {
    if (isExecutableFile(c)) return c;
  }
  // With no usable bundle the caller gets the PATH lookup's own error.
  return onPath;
}

base::Result<std::string> resolveCodexExecutable() {
  auto home = sys::homeDir();
  // An unknown home directory is not an error here; it only shortens the candidate list.
  return resolveCodexExecutableFromCandidates(runtimeGOOS(), codexAppBundleCandidates(home ? *home : ""));
}

// The first variable that is not blank wins, so NUVCLI_CODEX_CONFIG_DIR overrides CODEX_HOME. A
// value of spaces counts as unset, and the home directory is needed only when both are.
base::Result<std::string> codexConfigDir() {
  for (const char* name : {"NUVCLI_CODEX_CONFIG_DIR", "CODEX_HOME"}) {
    std::string v(base::trimSpace(getenvOr(name)));
    if (!v.empty()) return v;
  }
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr("codex", "resolve-home", home.error()).toError());
  return sys::joinPath({*home, ".codex"});
}

base::Result<std::string> codexConfigPath() {
  auto dir = codexConfigDir();
  if (!dir) return dir;
  return sys::joinPath({*dir, "config.toml"});
}

std::string codexMarketplaceRootPath(const std::string& configDir) {
  return sys::joinPath({configDir, ".tmp", "marketplaces", kCodexMarketplace});
}

// Replaces the first entry in place, drops later duplicates and appends when there is none.
// Setting CODEX_HOME to /z in {A=1, CODEX_HOME=/x, B=2, CODEX_HOME=/y} gives {A=1, CODEX_HOME=/z,
// B=2}. Duplicates have to go because programs differ in which one they read.
std::vector<std::string> envWithValue(std::vector<std::string> env, std::string_view name, std::string_view value) {
  auto named = [&](const std::string& e) {
    // The '=' right after the name keeps CODEX_HOME from matching an entry such as
    // CODEX_HOME_OLD=/x.
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  };
  std::string entry = std::string(name) + "=" + std::string(value);
  auto first = std::find_if(env.begin(), env.end(), named);
  if (first == env.end()) {
    env.push_back(std::move(entry));
    return env;
  }
  *first = std::move(entry);
  env.erase(std::remove_if(first + 1, env.end(), named), env.end());
  return env;
}

// CODEX_HOME is set even when the folder came from NUVCLI_CODEX_CONFIG_DIR, a variable of this
// program; without it the CLI could change a different config.toml.
base::Result<std::vector<std::string>> codexCommandEnv() {
  auto dir = codexConfigDir();
  if (!dir) return base::fail(dir.error());
  return envWithValue(sys::currentEnviron(), "CODEX_HOME", *dir);
}

std::string trimForHint(std::string_view text) {
  std::string s = base::replaceAll(base::trimSpace(text), "\n", "; ");
  if (s.empty()) return "(no output)";
  // The end is kept, as command-line tools tend to print the deciding error last. Of 250 bytes the
  // first 50 are replaced by an ellipsis.
  if (s.size() > 200) s = "\xE2\x80\xA6" + s.substr(s.size() - 200);
  return s;
}

std::string shellQuote(std::string_view path) {
  std::string quoted = base::goQuote(path);
  // Double quotes are kept only if goQuote added nothing but the two quotes, so no escapes, and
  // the path has no character that a shell still expands inside them. `/a b` becomes "/a b", while
  // `/a$b` goes on to single quotes.
  bool inert = quoted.size() == path.size() + 2 && path.find_first_of("$`!") == std::string_view::npos;
  if (inert) return quoted;
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      // A single-quoted string cannot contain its own quote, so it is closed, an escaped quote is
      // added and it is opened again: `a'$b` becomes 'a'\''$b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A private runtime that is found decides the result alone. If its probe fails, the check fails
// too, without falling back to a Node on PATH.
base::Status assertCodexHookRuntime(const base::Context& ctx) {
  if (auto rt = privateruntime::Resolve(); rt.found) {
    if (auto st = privateruntime::Probe(ctx, rt.path); !st) {
      return base::fail(withHint(output::IOErr(rt.path, "probe-private-runtime", st.error()),
                                 "Restart Nuvemo Desktop to repair its private runtime, then retry"));
    }
    return {};
  }
  std::string nodeCmd = getenvOr("NUVCLI_NODE_CMD");
  // NUVCLI_NODE_CMD replaces the name `node` in the lookup, so it can choose among several
  // installations.
  auto node = sys::lookPath(nodeCmd.empty() ? "node" : nodeCmd);
  if (!node) {
    return base::fail(withHint(output::IOErr("node", "lookup-hook-runtime", node.error()),
                               "Restart Nuvemo Desktop to provision its private runtime, or install Node " +
                                   std::to_string(codexHookNodeMinMajor) +
                                   " or newer for a CLI-only setup, then re-run `nuvcli plugin install codex`"));
  }
  auto major = nodeMajorVersion(ctx, *node);
  if (!major) {
    return base::fail(withHint(output::IOErr(*node, "probe-hook-runtime", major.error()),
                               "`node -v` did not report a usable version. Repair the Node installation, or point "
                               "nuvcli at a different one with NUVCLI_NODE_CMD, then retry"));
  }
  // The minimum itself is accepted. A Node that is too old is reported as invalid input with
  // advice to upgrade, unlike one whose version could not be read.
  if (*major < codexHookNodeMinMajor) {
    std::string min = std::to_string(codexHookNodeMinMajor);
    return base::fail(output::Invalid("node at " + *node + " reports major version " + std::to_string(*major) +
                                          ", but the Codex Hook runner requires Node " + min + " or newer",
                                      "Upgrade Node to " + min + " or newer, then re-run `nuvcli plugin install codex`")
                          .toError());
  }
  return {};
}

base::Status addCodexMarketplace(const base::Context& ctx) {
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  const std::vector<std::string> args{"plugin", "marketplace", "add", kCodexMarketplaceSource};
  sys::ProcessResult r = runCodex(ctx, *env, args, true);
  if (r.ok()) return {};
  // A conflict is detected on the full output and gets one retry, made only if the old
  // registration was removed. Should the removal fail, `r` still holds the first attempt, and that
  // is what the error below reports.
  if (isCodexMarketplaceSourceConflict(r.out) && removeCodexMarketplace(ctx)) {
    r = runCodex(ctx, *env, args, true);
    if (r.ok()) return {};
  }
  return base::fail(
      withHint(output::IOErr("codex plugin marketplace add", "exec", r.error), codexMarketplaceAddHint(r.out)));
}

// A marketplace that is already gone counts as success, so removal can be repeated. The positive
// exit code requires that the CLI ran and reported the failure itself.
base::Status removeCodexMarketplace(const base::Context& ctx) {
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  sys::ProcessResult r = runCodex(ctx, *env, {"plugin", "marketplace", "remove", kCodexMarketplace}, true);
  if (r.ok() || (r.exitCode > 0 && isCodexMarketplaceGone(r.out))) return {};
  return base::fail(
      withHint(output::IOErr("codex plugin marketplace remove", "exec", r.error),
               "Codex could not deregister the nuvemo marketplace. Codex CLI output: " + trimForHint(r.out)));
}

base::Status upgradeCodexMarketplace(const base::Context& ctx) {
  // runCodex would look up the executable too, but doing it first gives a missing Codex its own
  // hint instead of advice about the network.
  if (auto exe = resolveCodexExecutable(); !exe) {
    return base::fail(withHint(output::IOErr("codex", "lookup-cli", exe.error()),
                               "Codex desktop app or CLI not found, so the nuvemo marketplace cache was not refreshed; "
                               "install Codex and retry"));
  }
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  sys::ProcessResult r = runCodex(ctx, *env, {"plugin", "marketplace", "upgrade", kCodexMarketplace}, true);
  if (r.ok()) return {};
  return base::fail(withHint(
      output::IOErr("codex plugin marketplace upgrade", "exec", r.error),
      std::string("Marketplace upgrade failed, so the nuvemo plugin cache may be stale. Run `codex "
                  "plugin marketplace upgrade ") +
          kCodexMarketplace + "` manually when network is available. Codex CLI output: " + trimForHint(r.out)));
}

// Works as far as it can and returns nothing: failures become warnings. The CLI goes first, while
// the marketplace folders it may look at still exist; without a CLI only the folders are deleted.
void deregisterCodexMarketplace(const base::Context& ctx) {
  if (resolveCodexExecutable()) {
    if (auto st = removeCodexMarketplace(ctx); !st) {
      std::cerr << "warning: `codex plugin marketplace remove " << kCodexMarketplace
                << "` failed: " << st.error().text() << "\n";
    }
  }
  auto dir = codexConfigDir();
  if (!dir) return;
  // The marketplace's staging root and its plugin cache hold only our files; the folders
  // above them go too when nothing else is left in them.
  const std::string cache = sys::joinPath({*dir, "plugins", "cache", kCodexMarketplace});
  for (const std::string& root : {codexMarketplaceRootPath(*dir), cache}) {
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so repeating the cleanup gives no
    // warning.
    std::filesystem::remove_all(root, ec);
    if (ec) {
      std::cerr << "warning: could not delete the stale Codex folder " << root << ": " << ec.message() << "\n";
      continue;
    }
    // rmdir refuses a folder that still has content, which ends the climb. The length test ends it
    // at the config folder: with /h/.codex as that folder, the cache root leads to
    // /h/.codex/plugins/cache and then /h/.codex/plugins, but /h/.codex is not longer than itself
    // and stays.
    for (std::string up = sys::dirName(root); up.size() > dir->size() && ::rmdir(up.c_str()) == 0;)
      up = sys::dirName(up);
  }
}

}  // namespace nuvemo::plugin
