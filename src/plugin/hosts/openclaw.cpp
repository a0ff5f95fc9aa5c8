/*
 * Describes a plugin entry in a JSON settings file as a set of functions and hands them to
 * jsonEntryWriter. openclawRules ties them together: one builds the entry, one puts it into the
 * document, one finds it and one takes it out. Detection uses the same openclawHasEntry as the
 * rules, so both agree on what counts as an entry. The functions that edit the document work on
 * the tree in memory only.
 */
#include "plugin/hosts/openclaw.h"

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using codec::Object;
using codec::Value;

namespace {

const std::vector<std::string> kPluginsPath{"plugins"};

bool isPluginID(const Value& v) { return v.isString() && v.asString() == kOpenClawPluginID; }

// The object under a key of `parent`, or nullptr.
Object* objectAt(Object& parent, const char* key) {
  auto it = parent.find(key);
  return it != parent.end() && it->second.isObject() ? &it->second.asObject() : nullptr;
}

}  // namespace

base::Result<std::string> OpenClawConfigPath() {
  // The override names the settings folder itself: with /srv/oc the result is
  // /srv/oc/openclaw.json, with no .openclaw part added.
  if (std::string dir = getenvOr("OPENCLAW_CONFIG_DIR"); !dir.empty()) return sys::joinPath({dir, "openclaw.json"});
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr("openclaw", "resolve-home", home.error()));
  return sys::joinPath({*home, ".openclaw", "openclaw.json"});
}

Value buildOpenClawEntry(const std::string& apiBaseURL, const std::string& agentID, const std::string& agentToken) {
  Value entry = Value::object();
  entry["enabled"] = true;
  Value& config = entry["config"];
  config["apiBase"] = apiBaseURL;
  config["agentId"] = agentID;
  config["agentToken"] = agentToken;
  config["topK"] = 5;
  config["flushEveryTurns"] = 5;
  config["flushMaxBytes"] = 65536;
  return entry;
}

// Can be repeated on the same document: the entry and the context engine slot are overwritten, and
// the allow list gains the ID only if it lacks it. An error may come after earlier members have
// been changed, so a document that failed here must not be written out.
base::Status upsertOpenClawEntry(Value& doc, Value entry) {
  // The root member is named without the "plugins." prefix the nested members carry.
  auto plugins = ensureServersMap(doc, kPluginsPath);
  if (!plugins) return base::fail(plugins.error());
  auto entries = ensureObjectAt(**plugins, "entries");
  if (!entries) return base::fail(entries.error());
  (**entries)[kOpenClawPluginID] = std::move(entry);
  auto slots = ensureObjectAt(**plugins, "slots");
  if (!slots) return base::fail(slots.error());
  (**slots)["contextEngine"] = kOpenClawPluginID;
  // Only an absent memory slot is filled in; a value the user has already set there stays.
  if ((*slots)->find("memory") == (*slots)->end()) (**slots)["memory"] = "none";
  auto allow = ensureStringSlice(**plugins, "allow");
  if (!allow) return base::fail(allow.error());
  for (const auto& v : *allow) {
    // The entry and slots are already in place by now, so only the unchanged allow list is
    // skipped.
    if (isPluginID(v)) return {};
  }
  allow->push_back(kOpenClawPluginID);
  (**plugins)["allow"] = Value(std::move(*allow));
  return {};
}

// Tests only that the key is present, so an entry with `enabled` set to false still counts.
bool openclawHasEntry(const Value& doc) {
  const Object* entries = walkServersMap(doc, {"plugins", "entries"});
  return entries != nullptr && entries->find(kOpenClawPluginID) != entries->end();
}

// Returns true when any trace of the plugin was found, even if its entry was already gone. The
// context engine slot is erased only while it names this plugin, so another engine chosen since
// then survives. The memory slot is left alone here and is covered by the slots rule in
// openclawRules.
bool removeOpenClawEntry(Value& doc) {
  if (!doc.isObject()) return false;
  Object* plugins = objectAt(doc.asObject(), "plugins");
  if (plugins == nullptr) return false;
  bool found = false;
  if (Object* entries = objectAt(*plugins, "entries")) found |= entries->erase(kOpenClawPluginID) > 0;
  if (Object* slots = objectAt(*plugins, "slots")) {
    auto it = slots->find("contextEngine");
    if (it != slots->end() && isPluginID(it->second)) {
      slots->erase(it);
      found = true;
    }
  }
  if (auto it = plugins->find("allow"); it != plugins->end() && it->second.isArray()) {
    // Rebuilding the list drops duplicates of the ID too: a, ID, b, ID becomes a, b. A list that
    // held nothing else stays as an empty array.
    codec::Array kept;
    for (const auto& v : it->second.asArray()) {
      if (isPluginID(v)) {
        found = true;
      } else {
        kept.push_back(v);
      }
    }
    it->second = Value(std::move(kept));
  }
  return found;
}

DetectOutcome openclawDetector::Detect(const base::Context&) const {
  // There is no other sign of an installation than the settings file.
  auto installed = [](const std::string& path) { return sys::exists(path); };
  return detectJSONFile(Platform(), DisplayName(), OpenClawConfigPath(), installed, openclawHasEntry);
}

namespace {

jsonEntryRules openclawRules() {
  jsonEntryRules r;
  r.hasEntry = openclawHasEntry;
  // A preview gets no WriteParams, so the agent ID and token are shown as placeholders and the
  // address is the default one. The insert rule below builds the same entry from the real values.
  r.preview = [] {
    return buildOpenClawEntry(core::kDefaultAPIBaseURL, "<assigned-on-commit>", "<assigned-on-commit>");
  };
  r.insert = [](Value& doc, const WriteParams& p) {
    return upsertOpenClawEntry(doc, buildOpenClawEntry(p.APIBaseURL, p.AgentID, p.AgentToken));
  };
  r.collision = [](const std::string& path, const base::Error& cause) {
    return output::Invalid("config at " + path + " has a shape collision under plugins.*: " + cause.text(),
                           "Fix the config file's shape manually (a plugins.* path collides with an unexpected "
                           "non-object value), then retry install");
  };
  r.remove = removeOpenClawEntry;
  // The context engine is replaced and the memory slot switched off ("none" switches
  // OpenClaw's own memory off); uninstall gives both back.
  r.slots = {{{"plugins", "slots", "contextEngine"}, Value(kOpenClawPluginID)},
             {{"plugins", "slots", "memory"}, Value("none")}};
  return r;
}

}  // namespace

openclawWriter::openclawWriter() : jsonEntryWriter("openclaw", openclawRules()) {}

std::shared_ptr<openclawWriter> newOpenClawWriter() { return std::make_shared<openclawWriter>(); }

}  // namespace nuvemo::plugin
