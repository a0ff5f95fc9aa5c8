/*
 * Installs, detects and removes a memory backend made of two parts: a plugin folder on disk and
 * settings in config.json. Plan reads the config and records a snapshot, Commit checks that
 * snapshot before it writes both parts, and Verify reads the result back. Detect, Plan and Verify
 * share tansyBackendInstalled, which needs the plugin manifest as well as the memory.backend
 * selector. Commit and Remove pass the same slot list to the shared install and uninstall helpers.
 * The home folder is derived from the config path, so the plugin folder always sits beside the
 * config in use.
 */
#include "plugin/hosts/tansy.h"

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/toolkit/plugin_files.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Object;
using codec::Value;
using output::IOErr;

namespace {

Value tansyEntry(const std::string& apiBase, const std::string& agentID, const std::string& token) {
  Value entry = Value::object();
  entry["api_base"] = apiBase;
  entry["agent_id"] = agentID;
  entry["agent_token"] = token;
  entry["flush_every_turns"] = 1;
  entry["timeout_s"] = 30.0;
  return entry;
}

// Edits root in place and stops at the first path with the wrong shape, which can leave earlier
// edits behind. Callers must therefore pass a tree they can throw away on failure, as Commit does.
base::Status upsertTansyEntry(Object& root, Value entry) {
  auto memory = ensureObjectAt(root, "memory");
  if (!memory) return base::fail(memory.error());
  (**memory)["backend"] = kTansyBackendName;
  auto plugins = ensureObjectAt(root, "plugins");
  if (!plugins) return base::fail(plugins.error());
  auto config = ensureObjectAt(**plugins, "config");
  if (!config) return base::fail(config.error());
  (**config)[kTansyPluginID] = std::move(entry);
  // A plugin listed under plugins.disabled is taken off that list, so an earlier opt-out does not
  // remain next to the new entry.
  auto disabled = ensureStringSlice(**plugins, "disabled");
  if (!disabled) return base::fail(disabled.error());
  codec::Array kept;
  for (auto& item : *disabled) {
    if (!(item.isString() && item.asString() == kTansyPluginID)) kept.push_back(std::move(item));
  }
  // Moving items out does not change the length of the source array, so the sizes still tell
  // whether something was dropped. With ["a", "nuvemo-memory"] kept has 1 item against 2 and is
  // written back; with ["a"] it is 1 against 1 and nothing is assigned.
  if (kept.size() != disabled->size()) (**plugins)["disabled"] = Value(std::move(kept));
  return {};
}

// Gives null both for a missing key and for a value that is not an object. The pointer refers into
// parent, so it must not outlive it.
const Object* objectAt(const Object& parent, const std::string& key) {
  auto it = parent.find(key);
  return it != parent.end() && it->second.isObject() ? &it->second.asObject() : nullptr;
}

}  // namespace

base::Result<std::string> TansyHome() {
  if (std::string dir = getenvOr("NUVCLI_TANSY_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = sys::homeDir();
  if (!home) return base::fail(home.error());
  return sys::joinPath({*home, ".tansy"});
}

base::Result<std::string> tansyConfigPath() {
  auto home = TansyHome();
  if (!home) return base::fail(home.error());
  return sys::joinPath({*home, "config.json"});
}

std::string tansyPluginDir(const std::string& home) { return sys::joinPath({home, "plugins", kTansyPluginID}); }

// Neither half suffices: leftover plugin files without the selector, or a selector without the
// manifest, give false. The entry under plugins.config is not consulted.
bool tansyBackendInstalled(const std::string& home, const Value& config) {
  if (!sys::exists(sys::joinPath({tansyPluginDir(home), "tansy-plugin.toml"})) || !config.isObject()) return false;
  const Object* memory = objectAt(config.asObject(), "memory");
  if (memory == nullptr) return false;
  auto it = memory->find("backend");
  return it != memory->end() && it->second.isString() && it->second.asString() == kTansyBackendName;
}

DetectOutcome tansyDetector::Detect(const base::Context&) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  auto path = tansyConfigPath();
  // With no path there is nothing to inspect, so the outcome carries only the platform and display
  // name, and no error.
  if (!path) return DetectOutcome{d, {}};
  d.configPath = *path;
  std::string home = sys::dirName(*path);
  auto info = sys::statPath(home);
  std::string cmd = getenvOr("NUVCLI_TANSY_CMD");
  // NUVCLI_TANSY_CMD replaces the command name that is looked up; an existing home folder counts
  // as installed without any command.
  d.installed = (info && info->isDir()) || sys::lookPath(cmd.empty() ? "tansy" : cmd).has_value();
  auto doc = readConfig(*path);
  // A config that can't be read is reported as an error, but the path and installed flag found so
  // far are kept in the outcome.
  if (!doc) return DetectOutcome{d, doc.error()};
  d.configExists = doc->exists;
  d.hasNuvemoEntry = doc->tree && tansyBackendInstalled(home, *doc->tree);
  return DetectOutcome{d, {}};
}

namespace {

// The memory backend is one slot: uninstall gives the user's backend back.
std::vector<ownedSlot> tansySlots() { return {{{"memory", "backend"}, Value(kTansyBackendName)}}; }

// Returns whether something was erased. The selector goes only while it still names our backend,
// so one the user has since switched to stays. Parent objects are kept even when they end up
// empty.
bool removeTansyEntry(Value& tree) {
  if (!tree.isObject()) return false;
  bool changed = false;
  Object& root = tree.asObject();
  if (auto it = root.find("memory"); it != root.end() && it->second.isObject()) {
    const Value* backend = it->second.find("backend");
    if (backend != nullptr && backend->isString() && backend->asString() == kTansyBackendName) {
      changed = it->second.asObject().erase("backend") > 0;
    }
  }
  if (auto it = root.find("plugins"); it != root.end() && it->second.isObject()) {
    if (auto cfg = it->second.asObject().find("config"); cfg != it->second.asObject().end() && cfg->second.isObject()) {
      // The erase must stay on the left of ||: with changed first, a selector already removed
      // above would short-circuit the expression and leave the entry, token included, in the file.
      changed = cfg->second.asObject().erase(kTansyPluginID) > 0 || changed;
    }
  }
  return changed;
}

}  // namespace

base::Status tansyWriter::CheckAPIBase(const std::string& apiBaseURL) const {
  return requireTokenSafeAPIBase(apiBaseURL, "Tansy");
}

base::Result<WritePlan> tansyWriter::Plan(const base::Context&, const std::string& configPath) {
  auto target = planTargetPath(configPath);
  if (!target) return base::fail(target.error());
  auto doc = readConfig(*target);
  if (!doc) return base::fail(doc.error());
  WritePlan plan;
  plan.platform = Platform();
  plan.ConfigPath = *target;
  plan.WillCreate = !doc->exists;
  // This flag also feeds Commit's result, where its negation marks a fresh install.
  plan.WillReplace = doc->tree && tansyBackendInstalled(sys::dirName(*target), *doc->tree);
  if (auto st = recordPlanSnapshot(plan, doc->exists); !st) return base::fail(st.error());
  // The preview is a flat list of labels for display: "memory.backend" is one key here, not a
  // nested path as in the real config. Placeholders stand where the agent ID and token will go.
  Value preview = Value::object();
  preview["memory.backend"] = kTansyBackendName;
  preview["plugins/nuvemo-memory/"] = "<embedded python backend>";
  preview["plugins.config.nuvemo-memory"] =
      tansyEntry(core::kDefaultAPIBaseURL, "<assigned-on-commit>", "<assigned-on-commit>");
  plan.PreviewEntry = std::move(preview);
  return plan;
}

base::Result<WriteResult> tansyWriter::Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  // This must come before the first write, since the plan was computed from the state recorded in
  // its snapshot.
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  const std::string& path = plan->ConfigPath;
  std::string home = sys::dirName(path);
  EmbeddedPluginTarget files{"tansy", sys::joinPath({home, "plugins"}), tansyPluginDir(home), "mkdir-plugin",
                             "write-plugin-file"};
  // Plugin files go first, so a failure here returns before config.json is changed to select a
  // backend whose files are not in place.
  if (auto st = writeEmbeddedPlugin(files); !st) return base::fail(st.error());

  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  auto backup = commitBackup(*plan, doc->exists);
  if (!backup) return base::fail(backup.error());
  // The edits go to a copy, which keeps *doc as the state before the install; recordInstall below
  // needs both. A shape collision then leaves the config on disk as it was, though the plugin
  // files are already written.
  Value tree = doc->tree ? *doc->tree : Value::object();
  if (auto st = upsertTansyEntry(tree.asObject(), tansyEntry(params.APIBaseURL, params.AgentID, params.AgentToken));
      !st) {
    return base::fail(output::Invalid(
        "config at " + path + " has a shape collision under memory.*/plugins.*: " + st.error().text(),
        "Fix the config file's shape manually (a memory.* or plugins.* path collides with an unexpected non-object "
        "value), then retry install"));
  }
  // The record is made before the config is replaced, so a failure to record ends the commit with
  // the config not yet rewritten.
  if (auto st = recordInstall(Platform(), path, *doc, tree, tansySlots()); !st) return base::fail(st.error());
  if (auto st = writeConfigAtomic(path, tree, true); !st) return base::fail(st.error());
  return WriteResult{Platform(), path, *backup, !plan->WillReplace, {}};
}

// Reads the file again instead of relying on what Commit held in memory, and applies the same test
// that detection uses.
base::Status tansyWriter::Verify(const base::Context&, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  const std::string& path = result->ConfigPath;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  if (!doc->exists) return base::fail(IOErr(path, "verify", Error("config file missing after Commit")));
  if (!doc->tree || !tansyBackendInstalled(sys::dirName(path), *doc->tree)) {
    return base::fail(IOErr(path, "verify",
                            Error(std::string("backend not installed: plugins/") + kTansyPluginID +
                                  " or memory.backend=" + kTansyBackendName + " missing")));
  }
  return {};
}

base::Result<RemoveResult> tansyWriter::Remove(const base::Context&, const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  const std::string& path = *abs;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  std::string pluginDir = tansyPluginDir(sys::dirName(path));
  RemoveResult out{Platform(), path, "", false};
  // Taken before any change, because the result must say whether there was something to remove.
  // Files without a config entry, or an entry without files, still count as an install to clean
  // up.
  bool pluginPresent = sys::exists(pluginDir);
  jsonEntryRules rules;
  rules.remove = removeTansyEntry;
  rules.slots = tansySlots();
  // The config is handled before the folder is deleted, so if this step fails the plugin files are
  // still there for a config that may still select them.
  auto changed = uninstallJSONFile(Platform(), path, *doc, rules);
  if (!changed) return base::fail(changed.error());
  if (!pluginPresent && !*changed) return out;
  // The backup path is reported only when that file exists; otherwise it stays empty.
  if (sys::exists(path + "-bak")) out.BackupPath = path + "-bak";
  if (auto st = removePluginTree(pluginDir); !st) return base::fail(IOErr(pluginDir, "remove-plugin", st.error()));
  out.Removed = true;
  return out;
}

}  // namespace nuvemo::plugin
