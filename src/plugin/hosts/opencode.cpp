/*
 * Resolves the opencode config path, builds the MCP server entry and supplies the callbacks that
 * the shared JSON writer runs. Detection and writing agree on what counts as installed because
 * both use opencodeHasNuvemoEntry. Every step that touches the document goes through
 * opencodeServersPath and kMemoryServerKey, so insert, lookup and removal address the same spot.
 * The file I/O itself is left to detectJSONFile and the jsonEntryWriter base.
 */
#include "plugin/hosts/opencode.h"

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using codec::Value;

const std::vector<std::string> opencodeServersPath{"mcp"};

// Only the XDG and home forms add an "opencode" folder: an override of /a gives /a/opencode.json,
// while XDG_CONFIG_HOME=/b gives /b/opencode/opencode.json.
base::Result<std::string> opencodeConfigPath() {
  if (std::string dir = getenvOr("NUVCLI_OPENCODE_CONFIG_DIR"); !dir.empty()) {
    return sys::joinPath({dir, "opencode.json"});
  }
  if (std::string xdg = getenvOr("XDG_CONFIG_HOME"); !xdg.empty()) {
    return sys::joinPath({xdg, "opencode", "opencode.json"});
  }
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr("opencode", "resolve-home", home.error()));
  return sys::joinPath({*home, ".config", "opencode", "opencode.json"});
}

Value buildOpenCodeEntry(const std::string& apiBaseURL, const std::string& agentID, const std::string& agentToken) {
  Value entry = Value::object();
  entry["type"] = "local";
  entry["command"] = Value::strings({npxCommand(), "-y", kMemoryMCPPackage});
  Value& env = entry["environment"];
  env["NUVEMO_API_BASE"] = apiBaseURL;
  env["NUVEMO_AGENT_ID"] = agentID;
  env["NUVEMO_AGENT_TOKEN"] = agentToken;
  entry["enabled"] = true;
  return entry;
}

// Each level is type-checked before it is entered, so a hand-edited file with, say, a string under
// "environment" yields false.
bool opencodeHasNuvemoEntry(const Value& doc) {
  const codec::Object* mcp = walkServersMap(doc, opencodeServersPath);
  if (mcp == nullptr) return false;
  auto it = mcp->find(kMemoryServerKey);
  if (it == mcp->end() || !it->second.isObject()) return false;
  const Value* env = it->second.find("environment");
  if (env == nullptr || !env->isObject()) return false;
  const Value* token = env->find("NUVEMO_AGENT_TOKEN");
  return token != nullptr && token->isString() && !token->asString().empty();
}

DetectOutcome opencodeDetector::Detect(const base::Context&) const {
  // Either sign is enough: the config's folder exists, even without the file, or the command is
  // found.
  auto installed = [](const std::string& path) {
    return sys::exists(sys::dirName(path)) || sys::lookPath("opencode").has_value();
  };
  return detectJSONFile(Platform(), DisplayName(), opencodeConfigPath(), installed, opencodeHasNuvemoEntry);
}

namespace {

jsonEntryRules opencodeRules() {
  jsonEntryRules r;
  r.hasEntry = opencodeHasNuvemoEntry;
  // The preview callback receives no WriteParams, so it fills the entry from the planned
  // constants; insert below uses the real credentials.
  r.preview = [] { return buildOpenCodeEntry(core::kDefaultAPIBaseURL, kPlannedAgentID, kPlannedAgentToken); };
  r.insert = [](Value& doc, const WriteParams& p) {
    return nestedMcpUpsertEntry(doc, opencodeServersPath, kMemoryServerKey,
                                buildOpenCodeEntry(p.APIBaseURL, p.AgentID, p.AgentToken));
  };
  r.collision = [](const std::string& path, const base::Error& cause) {
    return output::Invalid("config at " + path + " has a shape collision under mcp: " + cause.text(),
                           "Fix the config file's shape manually (the `mcp` key exists with a non-object value), "
                           "then retry install");
  };
  r.remove = [](Value& doc) { return nestedMcpDeleteEntry(doc, opencodeServersPath, kMemoryServerKey); };
  // Same target as remove; only the final false passed to nestedMcpDeleteEntry differs.
  r.removeEntryOnly = [](Value& doc) {
    return nestedMcpDeleteEntry(doc, opencodeServersPath, kMemoryServerKey, false);
  };
  return r;
}

}  // namespace

opencodeWriter::opencodeWriter() : jsonEntryWriter("opencode", opencodeRules()) {}

std::shared_ptr<opencodeWriter> newOpenCodeWriter() { return std::make_shared<opencodeWriter>(); }

}  // namespace nuvemo::plugin
