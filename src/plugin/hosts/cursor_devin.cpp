/*
 * Locates the settings and hook files of Cursor and Devin, detects the hosts and the memory entry
 * in them, and builds the writers that edit them. The path functions serve both sides: detection
 * calls them directly, while the writers receive them as callbacks next to the merge functions. A
 * merge function works on a parsed hook document and leaves reading and saving to its caller. A
 * non-empty override variable replaces the home-based settings path, and for Devin it also turns
 * off the legacy location.
 */
#include "plugin/hosts/cursor_devin.h"

#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/hooks.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using codec::Value;

namespace {

const std::vector<std::string> kServersPath{"mcpServers"};

// The event name serves both as the entry's key and as the last word of the command, as in "npx -y
// @nuvemo/cursor@latest hook stop".
std::vector<HookEntry> hookEntries(const std::string& package, std::initializer_list<const char*> events, bool quiet) {
  std::vector<HookEntry> entries;
  for (const char* event : events) {
    Value entry = Value::object();
    entry["command"] = "npx -y " + package + "@latest hook " + event;
    if (quiet) entry["show_output"] = false;
    entries.push_back({event, std::move(entry)});
  }
  return entries;
}

// The platform name only labels the error given when the home directory cannot be found.
base::Result<std::string> homeJoined(const char* platform, std::initializer_list<std::string_view> rel) {
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr(platform, "resolve-home", home.error()));
  std::string out = *home;
  for (auto part : rel) out = sys::joinPath({out, part});
  return out;
}

// ~/.config/devin/mcp_config.json whatever the override says.
base::Result<std::string> devinDefaultConfigPath() {
  return homeJoined("devin", {".config", "devin", "mcp_config.json"});
}

}  // namespace

base::Result<std::string> cursorConfigPath() {
  // The override is looked at first, so a missing home directory does not matter when it is set.
  if (std::string dir = getenvOr("NUVCLI_CURSOR_CONFIG_DIR"); !dir.empty()) return sys::joinPath({dir, "mcp.json"});
  return homeJoined("cursor", {".cursor", "mcp.json"});
}

std::string cursorHooksPath(const std::string& configPath) {
  return sys::joinPath({sys::dirName(configPath), "hooks.json"});
}

// A null document is made an object first so that members can be set on it. An existing version is
// kept, whatever its value.
base::Status mergeCursorHooks(Value& document) {
  if (document.isNull()) document = Value::object();
  if (document.find("version") == nullptr) document["version"] = 1;
  return mergeFlatHooks(document, "@nuvemo/cursor",
                        hookEntries("@nuvemo/cursor", {"sessionStart", "stop", "preCompact", "postToolUse"}, false));
}

base::Result<std::string> devinConfigPath() {
  if (std::string dir = getenvOr("NUVCLI_DEVIN_CONFIG_DIR"); !dir.empty()) {
    return sys::joinPath({dir, "mcp_config.json"});
  }
  return devinDefaultConfigPath();
}

std::vector<std::string> devinLegacyConfigPaths() {
  if (!getenvOr("NUVCLI_DEVIN_CONFIG_DIR").empty()) return {};
  auto legacy = homeJoined("devin", {".codeium", "windsurf", "mcp_config.json"});
  // An unknown home directory means no legacy files here, not an error.
  if (!legacy) return {};
  return {*legacy};
}

// With the default path and the legacy path alike, the result is ~/.codeium/windsurf/hooks.json:
// the first by the special case, the second because that is its own folder. The default path is
// matched as an exact string, so another spelling of it gets a hooks.json beside it.
std::string devinHooksPath(const std::string& configPath) {
  if (getenvOr("NUVCLI_DEVIN_CONFIG_DIR").empty()) {
    auto def = devinDefaultConfigPath();
    auto windsurf = homeJoined("devin", {".codeium", "windsurf", "hooks.json"});
    if (def && windsurf && configPath == *def) return *windsurf;
  }
  return sys::joinPath({sys::dirName(configPath), "hooks.json"});
}

base::Status mergeDevinHooks(Value& document) {
  auto entries = hookEntries("@nuvemo/devin",
                             {"pre_user_prompt", "post_run_command", "post_read_code", "post_cascade_response",
                              "post_cascade_response_with_transcript"},
                             true);
  // Entries of the package's former name are replaced too, leaving one per event.
  if (auto st = mergeFlatHooks(document, "@nuvemo/windsurf", entries); !st) return st;
  return mergeFlatHooks(document, "@nuvemo/devin", entries);
}

std::string devinSystemAppPath = "/Applications/Devin.app";

DetectOutcome cursorDetector::Detect(const base::Context&) const {
  // The path argument is ignored: the test is for ~/.cursor even when the override is set, then
  // for a cursor command on PATH.
  auto installed = [](const std::string&) {
    auto dir = homeJoined("cursor", {".cursor"});
    return (dir && sys::exists(*dir)) || sys::lookPath("cursor").has_value();
  };
  return detectMCPFile(Platform(), DisplayName(), cursorConfigPath(), installed, kServersPath);
}

// Any one of the two application bundles, Devin's own config.json or a devin command on PATH marks
// it installed. A settings path that cannot be resolved ends detection without an error, with the
// host shown as not installed.
DetectOutcome devinDetector::Detect(const base::Context&) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  auto current = devinConfigPath();
  if (!current) return DetectOutcome{d, {}};
  for (auto candidate :
       {homeJoined("devin", {"Applications", "Devin.app"}), base::Result<std::string>(devinSystemAppPath),
        homeJoined("devin", {".config", "devin", "config.json"})}) {
    if (candidate && sys::exists(*candidate)) d.installed = true;
  }
  if (!d.installed) d.installed = sys::lookPath("devin").has_value();
  d.configPath = *current;
  std::vector<std::string> candidates{*current};
  for (auto& legacy : devinLegacyConfigPaths()) candidates.push_back(std::move(legacy));
  // The current file comes first and is reported if it exists; a legacy file takes its place only
  // when it has our entry. So a current file without the entry and a legacy file with it give the
  // legacy path and hasNuvemoEntry true.
  for (const auto& path : candidates) {
    auto doc = readConfig(path);
    // The installed flag found so far is returned together with the read error.
    if (!doc) return DetectOutcome{d, doc.error()};
    if (!doc->exists) continue;
    bool has = doc->tree && nestedMcpServersHasEntry(*doc->tree, kServersPath, kMemoryServerKey);
    if (path == *current || has) {
      d.configPath = path;
      d.configExists = true;
      d.hasNuvemoEntry = has;
    }
    if (has) break;
  }
  return DetectOutcome{d, {}};
}

std::shared_ptr<nativeHookWriter> newCursorWriter() {
  // Cursor has no legacy files or separate default path, so the last two callbacks stay empty.
  return std::make_shared<nativeHookWriter>(
      nativeHookWriter::Host{"cursor", cursorHooksPath, mergeCursorHooks, {}, {}});
}

std::shared_ptr<nativeHookWriter> newDevinHookWriter() {
  return std::make_shared<nativeHookWriter>(
      nativeHookWriter::Host{"devin", devinHooksPath, mergeDevinHooks, devinLegacyConfigPaths, devinDefaultConfigPath});
}

std::shared_ptr<nativeHookWriter> newDevinWriter() { return newDevinHookWriter(); }

}  // namespace nuvemo::plugin
