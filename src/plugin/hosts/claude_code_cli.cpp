// What the Claude Code integration asks of Claude Code: its CLI runs and the plugin state
// files it keeps under ~/.claude/plugins.
#include <unistd.h>

#include <filesystem>

#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/hosts/claude_code.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin {

using base::Error;
using output::IOErr;
using namespace std::chrono_literals;

namespace {

// The child's output goes to our standard error (or stdout is captured when `capture`);
// after cancellation its pipes are waited for at most 5 s.
sys::ProcessResult runClaude(const base::Context& ctx, std::vector<std::string> args, bool capture = false) {
  // A failed lookup travels in r.error like a failed run, so callers need just the one ok() check.
  sys::ProcessResult r;
  auto exe = sys::lookPath(claudeCommand());
  if (!exe) {
    r.error = exe.error();
    return r;
  }
  sys::ProcessRequest spec;
  // The resolved path becomes argv[0] and the arguments follow as separate elements, so {"plugin",
  // "list"} runs as path, plugin, list with no shell quoting to care about.
  spec.argv = {*exe};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdoutMode = capture ? sys::Output::Capture : sys::Output::ToStderr;
  spec.stderrMode = sys::Output::ToStderr;
  spec.waitDelay = 5s;
  return sys::runProcess(ctx, spec);
}

// Searches the whole captured output for the substring, so a match in any column or message
// counts. A run that failed is an error here, not false; the caller decides what that means.
base::Result<bool> outputMentionsNuvemo(const base::Context& ctx, std::vector<std::string> args) {
  auto r = runClaude(ctx, std::move(args), true);
  if (!r.ok()) return base::fail(r.error);
  return r.out.find("nuvemo") != std::string::npos;
}

// Also used for the "cache" directory, not just for files. The name doubles as the subject of the
// error, since no path exists yet when the home lookup fails.
base::Result<std::string> claudePluginsFile(const char* name) {
  auto home = sys::homeDir();
  if (!home) return base::fail(IOErr(name, "resolve-home", home.error()));
  return sys::joinPath({*home, ".claude", "plugins", name});
}

// The parsed file; no value when it does not exist.
base::Result<std::optional<codec::Value>> readJSONFile(const std::string& path) {
  auto text = sys::readFile(path);
  if (!text) {
    // Absence is a success with an empty optional, so callers test twice: !doc for a read or parse
    // failure, then !*doc for a missing file.
    if (text.error().is(base::kNotExist)) return std::optional<codec::Value>();
    return base::fail(IOErr(path, "read", text.error()));
  }
  auto v = codec::parseJSON(*text);
  if (!v) return base::fail(IOErr(path, "parse-json", v.error()));
  return std::optional<codec::Value>(std::move(*v));
}

// For commands where just success or failure matters; their output has already gone to standard
// error.
base::Status runStep(const base::Context& ctx, std::vector<std::string> args) {
  auto r = runClaude(ctx, std::move(args));
  if (!r.ok()) return base::fail(r.error);
  return {};
}

}  // namespace

std::string claudeCommand() {
  // The value is looked up as one executable name or path and is not split, so arguments cannot be
  // added through it.
  std::string cmd = getenvOr("NUVCLI_CLAUDE_CMD");
  return cmd.empty() ? "claude" : cmd;
}

base::Status pluginSourceAllowed(const std::string& source) {
  // Only a status comes back, so the caller's string still has any surrounding whitespace that was
  // trimmed for the check.
  std::string_view s = base::trimSpace(source);
  if (s.empty()) return base::fail("plugin source is empty");
  // Outer whitespace is gone by now, so this refuses inner characters: "/opt/my plugin" fails on
  // its space.
  if (s.find_first_of("\r\n\t \"'") != std::string_view::npos) {
    return base::fail("plugin source contains whitespace or quotes");
  }
  if ((s.size() > 7 && base::startsWith(s, "https://")) || base::startsWith(s, "/")) return {};
  return base::fail("plugin source must be an https URL or absolute local path; got " + base::goQuote(s));
}

nodejs::npmPluginPackage claudePluginPackage() {
  nodejs::npmPluginPackage pkg;
  pkg.package = kClaudePluginPackage;
  pkg.overrideVar = "NUVCLI_CLAUDE_PLUGIN_SOURCE";
  // A directory without marketplace.json is simply not a match. Other stat errors, such as denied
  // access, are passed on so they are not mistaken for absence.
  pkg.accept = [](const std::string& dir) -> base::Result<bool> {
    auto info = sys::statPath(sys::joinPath({dir, ".claude-plugin", "marketplace.json"}));
    if (info) return true;
    if (info.error().is(base::kNotExist)) return false;
    return base::fail(info.error());
  };
  return pkg;
}

base::Result<bool> claudeListContainsNuvemo(const base::Context& ctx) {
  return outputMentionsNuvemo(ctx, {"plugin", "list"});
}

base::Result<bool> ClaudeMcpListContainsNuvemo(const base::Context& ctx) {
  return outputMentionsNuvemo(ctx, {"mcp", "list"});
}

marketplaceRegistration claudeMarketplaceRegistration() {
  auto path = claudePluginsFile("known_marketplaces.json");
  // An unresolved home, an unreadable file and a missing entry all read as "not registered", which
  // sends syncMarketplace straight to `add`.
  if (!path) return {};
  auto doc = readJSONFile(*path);
  if (!doc || !*doc) return {};
  const codec::Value* entry = (*doc)->find(kClaudeMarketplace);
  if (entry == nullptr || !entry->isObject()) return {};
  const codec::Value* source = entry->find("source");
  // An entry without a source path is still registered; syncMarketplace takes the empty path as a
  // match and tries `update`.
  return {true, source != nullptr ? source->getString("path") : std::string()};
}

base::Result<std::string> claudeInstalledPluginsPath() { return claudePluginsFile("installed_plugins.json"); }

base::Result<std::string> claudeCachedPluginVersion() {
  auto path = claudeInstalledPluginsPath();
  if (!path) return base::fail(path.error());
  auto doc = readJSONFile(*path);
  if (!doc) return base::fail(doc.error());
  if (!*doc) return std::string();
  const codec::Value* plugins = (*doc)->find("plugins");
  const codec::Value* records = plugins != nullptr ? plugins->find(kClaudePluginID) : nullptr;
  if (records == nullptr || !records->isArray()) return std::string();
  // Records of other scopes are skipped, so a plugin installed just for a project reads as not
  // cached.
  for (const auto& r : records->asArray()) {
    if (r.getString("scope") == "user") return r.getString("version");
  }
  return std::string();
}

base::Result<std::string> claudeSourceManifestVersion(const std::string& source) {
  // A URL source has no manifest to read locally, hence nothing to compare.
  if (!base::startsWith(source, "/")) return std::string();
  auto market = readJSONFile(sys::joinPath({source, ".claude-plugin", "marketplace.json"}));
  if (!market) return base::fail(market.error());
  if (!*market) return std::string();
  if (const codec::Value* plugins = (*market)->find("plugins"); plugins != nullptr && plugins->isArray()) {
    for (const auto& p : plugins->asArray()) {
      // A version in the marketplace entry wins over plugin.json. An entry named nuvemo with no
      // version does not end the search; it falls through to the manifest below.
      if (p.getString("name") != "nuvemo") continue;
      if (std::string v = p.getString("version"); !v.empty()) return v;
    }
  }
  auto manifest = readJSONFile(sys::joinPath({source, ".claude-plugin", "plugin.json"}));
  if (!manifest) return base::fail(manifest.error());
  return *manifest ? (*manifest)->getString("version") : std::string();
}

base::Status syncMarketplace(const base::Context& ctx, const std::string& source) {
  auto reg = claudeMarketplaceRegistration();
  // Both paths are cleaned before comparing, so a mere difference in spelling does not count as
  // another directory. A registration from elsewhere skips the update, which would refresh the
  // wrong source.
  if (reg.registered && (reg.path.empty() || sys::cleanPath(reg.path) == sys::cleanPath(source))) {
    // A failed update is not reported: `add` is tried next and its result is the one returned.
    if (runStep(ctx, {"plugin", "marketplace", "update", kClaudeMarketplace})) return {};
  }
  return runStep(ctx, {"plugin", "marketplace", "add", source});
}

base::Status installOrUpdatePlugin(const base::Context& ctx, const std::string& cached) {
  // With cached "1.2.0" the order becomes update, install; with "" it stays install, update.
  std::vector<std::string> order = {"install", "update"};
  if (!cached.empty()) std::swap(order[0], order[1]);
  auto first = runStep(ctx, {"plugin", order[0], kClaudePluginID});
  if (first) return {};
  if (runStep(ctx, {"plugin", order[1], kClaudePluginID})) return {};
  // When both fail, the first error is returned, because that command was the one suited to the
  // cached state.
  return first;
}

bool isPluginRegistered(const base::Context& ctx) {
  // A failed listing counts as not registered.
  auto listed = claudeListContainsNuvemo(ctx);
  return listed && *listed;
}

// `claude plugin uninstall` leaves the plugin's cached copies marked .orphaned_at for Claude
// Code to delete days later. They are our plugin's files, so they go now; a copy without the
// mark is still in use (another scope) and stays.
static void removeOrphanedPluginCache() {
  // The copies sit at cache/nuvemo/nuvemo/<version>: marketplace, then plugin, then version.
  auto marketplaceDir = claudePluginsFile("cache");
  if (!marketplaceDir) return;
  *marketplaceDir = sys::joinPath({*marketplaceDir, kClaudeMarketplace});
  const std::string pluginDir = sys::joinPath({*marketplaceDir, "nuvemo"});
  std::vector<std::string> orphaned;
  std::error_code ec;
  // Paths are collected first and deleted afterwards, because changing a directory while iterating
  // over it leaves the remaining entries unspecified. A missing folder sets ec and the loop never
  // starts.
  for (std::filesystem::directory_iterator it(pluginDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string version = it->path().string();
    if (sys::exists(sys::joinPath({version, ".orphaned_at"}))) orphaned.push_back(std::move(version));
  }
  for (const auto& version : orphaned) {
    // remove_all sets ec anew on each call, so one copy that cannot be deleted gives a warning and
    // the rest are still tried.
    std::filesystem::remove_all(version, ec);
    if (ec) configNoticeWriter() << "warning: could not delete " << version << ": " << ec.message() << "\n";
  }
  // Folders left empty go too; rmdir refuses any that still hold something.
  ::rmdir(pluginDir.c_str());
  ::rmdir(marketplaceDir->c_str());
}

void deregisterClaudePlugin(const base::Context& ctx) {
  // The cache is cleaned only after a successful uninstall, which is what marks the copies. The
  // marketplace removal below runs either way, so one failure does not block the other step.
  if (auto st = runStep(ctx, {"plugin", "uninstall", kClaudeMarketplace}); !st) {
    configNoticeWriter() << "warning: `claude plugin uninstall " << kClaudeMarketplace
                         << "` failed: " << st.error().text()
                         << " \u2014 if it still shows in `claude plugin list`, remove it manually\n";
  } else {
    removeOrphanedPluginCache();
  }
  if (auto st = runStep(ctx, {"plugin", "marketplace", "remove", kClaudeMarketplace}); !st) {
    configNoticeWriter() << "warning: `claude plugin marketplace remove " << kClaudeMarketplace
                         << "` failed: " << st.error().text() << "\n";
  }
}

}  // namespace nuvemo::plugin
