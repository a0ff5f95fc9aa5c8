#pragma once
// The Nuvemo memory MCP server entry of JSON settings files, and the writer that puts it
// under a path of keys (Claude Desktop, WorkBuddy; Cursor and Devin reuse it).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/value.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kMemoryServerKey = "nuvemo-memory";
inline constexpr const char* kMemoryMCPPackage = "@nuvemo/memory-mcp@latest";

// "npx", or "npx.cmd" on Windows.
std::string npxCommand();

struct MCPCommand {
  std::string command;
  std::vector<std::string> args;
};
// The private runtime with "mcp" when it is installed, else npx -y the package.
MCPCommand memoryMCPCommand();
// {command, args, env: NUVEMO_API_BASE, NUVEMO_AGENT_ID, NUVEMO_AGENT_TOKEN}
codec::Value buildEntry(const std::string& apiBaseURL, const std::string& agentID, const std::string& agentToken);

// "config at %s has a shape collision under mcp.*: %v" (invalid_args).
base::Error shapeCollisionError(const std::string& configPath, const base::Error& cause);

// The entry under "nuvemo-memory" at the end of `serversPath`.
class mcpWriter : public jsonEntryWriter {
 public:
  mcpWriter(plugin::Platform platform, std::vector<std::string> serversPath);
  const std::vector<std::string>& serversPath() const { return serversPath_; }

 private:
  std::vector<std::string> serversPath_;
};

std::shared_ptr<mcpWriter> newMCPWriter(plugin::Platform platform, std::vector<std::string> serversPath);

// Detection of a host whose settings file holds the entry at `serversPath`.
DetectOutcome detectMCPFile(const plugin::Platform& platform, const std::string& displayName,
                            const base::Result<std::string>& configPath,
                            const std::function<bool(const std::string&)>& installed,
                            const std::vector<std::string>& serversPath);

}  // namespace nuvemo::plugin
