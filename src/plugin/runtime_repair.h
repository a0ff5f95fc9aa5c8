#pragma once
// Points the existing Claude Desktop and Codex integrations at the private runtime: the
// MCP entry's command and, for Codex, the plugin's hook commands (whose trust is then
// asked for again). Needs no backend and no credentials.
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "codec/value.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

struct RuntimeRepairItem {
  plugin::Platform platform;
  std::string configPath;
  bool repaired = false;
  std::string message;  // why nothing was done, or what was left undone
};

struct RuntimeRepairReport {
  std::string runtimePath;
  std::vector<RuntimeRepairItem> items;  // Claude Desktop, then Codex
};

codec::Value toValue(const RuntimeRepairReport& r);

// The entry's command is the runtime and its args exactly ["mcp"].
bool mcpEntryUsesPrivateRuntime(const codec::Value& entry, const std::string& runtimePath);

// Fails only when the runtime is missing or its doctor fails, or ctx ends while it waits
// for a host's install lock in `lockDir` (held by an install or uninstall of that host);
// per-host trouble goes into the items.
base::Result<RuntimeRepairReport> RepairPrivateRuntime(const base::Context& ctx, const std::string& lockDir = "");
RuntimeRepairItem repairJSONMCPRuntime(const plugin::Platform& platform, const std::string& configPath,
                                       const std::vector<std::string>& serversPath, const std::string& runtimePath);
RuntimeRepairItem repairCodexRuntime(const base::Context& ctx, const std::string& configPath,
                                     const std::string& runtimePath);

}  // namespace nuvemo::plugin
