/*
 * Builds the memory server entry and supplies the rules by which jsonEntryWriter places it in a
 * host's settings. mcpRules binds one key path into its callbacks, so the presence check, the
 * insert and both removals address the same spot. buildEntry serves the preview as well as the
 * real write; they differ in the values passed in.
 */
#include "plugin/toolkit/mcp.h"

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

std::string npxCommand() { return runtimeGOOS() == "windows" ? "npx.cmd" : "npx"; }

// Resolved anew on each call, so a private runtime that appears between plan and commit changes
// the command that is written.
MCPCommand memoryMCPCommand() {
  auto rt = privateruntime::Resolve();
  if (rt.found) return MCPCommand{rt.path, {"mcp"}};
  return MCPCommand{npxCommand(), {"-y", kMemoryMCPPackage}};
}

Value buildEntry(const std::string& apiBaseURL, const std::string& agentID, const std::string& agentToken) {
  MCPCommand cmd = memoryMCPCommand();
  Value entry = Value::object();
  entry["command"] = cmd.command;
  entry["args"] = Value::strings(cmd.args);
  // A reference into entry, so the three variables below land in the returned value.
  Value& env = entry["env"];
  env["NUVEMO_API_BASE"] = apiBaseURL;
  env["NUVEMO_AGENT_ID"] = agentID;
  env["NUVEMO_AGENT_TOKEN"] = agentToken;
  return entry;
}

Error shapeCollisionError(const std::string& configPath, const Error& cause) {
  return output::Invalid("config at " + configPath + " has a shape collision under mcp.*: " + cause.text(),
                         "Fix the config file's shape manually (an mcp.* path collides with an unexpected "
                         "non-object value), then retry install");
}

namespace {

// The callbacks capture the path by value because they outlive this call inside the writer. No
// slots are set, so uninstall has no user values to give back for these hosts.
jsonEntryRules mcpRules(std::vector<std::string> serversPath) {
  jsonEntryRules r;
  r.hasEntry = [serversPath](const Value& doc) { return nestedMcpServersHasEntry(doc, serversPath, kMemoryServerKey); };
  // Uses the placeholders, so a preview shows no real token.
  r.preview = [] { return buildEntry(core::kDefaultAPIBaseURL, kPlannedAgentID, kPlannedAgentToken); };
  r.insert = [serversPath](Value& doc, const WriteParams& p) {
    return nestedMcpUpsertEntry(doc, serversPath, kMemoryServerKey, buildEntry(p.APIBaseURL, p.AgentID, p.AgentToken));
  };
  r.collision = shapeCollisionError;
  r.remove = [serversPath](Value& doc) { return nestedMcpDeleteEntry(doc, serversPath, kMemoryServerKey); };
  r.removeEntryOnly = [serversPath](Value& doc) {
    // The final false keeps containers that this deletion leaves empty.
    return nestedMcpDeleteEntry(doc, serversPath, kMemoryServerKey, false);
  };
  return r;
}

}  // namespace

// The base is initialised before the member, so mcpRules copies the path before the move empties
// it.
mcpWriter::mcpWriter(plugin::Platform platform, std::vector<std::string> serversPath)
    : jsonEntryWriter(std::move(platform), mcpRules(serversPath)), serversPath_(std::move(serversPath)) {}

std::shared_ptr<mcpWriter> newMCPWriter(plugin::Platform platform, std::vector<std::string> serversPath) {
  return std::make_shared<mcpWriter>(std::move(platform), std::move(serversPath));
}

DetectOutcome detectMCPFile(const plugin::Platform& platform, const std::string& displayName,
                            const base::Result<std::string>& configPath,
                            const std::function<bool(const std::string&)>& installed,
                            const std::vector<std::string>& serversPath) {
  // Capturing by reference is enough, as detectJSONFile calls this before it returns and does not
  // keep it.
  auto hasEntry = [&](const Value& doc) { return nestedMcpServersHasEntry(doc, serversPath, kMemoryServerKey); };
  return detectJSONFile(platform, displayName, configPath, installed, hasEntry);
}

}  // namespace nuvemo::plugin
