#pragma once
// Claude Desktop: one MCP server entry in claude_desktop_config.json.
#include <memory>
#include <string>

#include "base/error.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR, else the per-system location.
base::Result<std::string> claudeDesktopConfigPath();

class claudeDesktopDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Claude Desktop"; }
  plugin::Platform Platform() const override { return "claude-desktop"; }
};

std::shared_ptr<mcpWriter> newClaudeDesktopWriter();

}  // namespace nuvemo::plugin
