#pragma once
// Hosts that take the memory MCP entry, lifecycle hooks running our hook package and an
// env file beside their MCP settings (Cursor, Devin): one writer described by functions.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// The env file written beside an MCP settings file.
std::string nativeHookEnvPath(const std::string& configPath);

class nativeHookWriter : public Writer {
 public:
  struct Host {
    plugin::Platform platform;
    std::function<std::string(const std::string& configPath)> hooksPath;
    std::function<base::Status(codec::Value& document)> mergeHooks;
    std::function<std::vector<std::string>()> legacyConfigPaths;     // empty for hosts without any
    std::function<base::Result<std::string>()> canonicalConfigPath;  // empty for hosts without any
  };

  explicit nativeHookWriter(Host host);
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return host_.platform; }
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;

 private:
  base::Result<RemoveResult> removeAt(const base::Context& ctx, const std::string& configPath);

  Host host_;
  std::shared_ptr<mcpWriter> mcp_;
  // The folders the last plan made for a hook file in a folder of its own, deepest first.
  std::vector<std::string> hookFoldersMade_;
};

// "hook config at %s has an unsupported shape: %v" (invalid_args).
base::Error invalidHookConfig(const std::string& hookPath, const base::Error& cause);

}  // namespace nuvemo::plugin
