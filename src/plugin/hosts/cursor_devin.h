#pragma once
// Cursor and Devin: the memory MCP entry, our hook package at fixed events and an env
// file, written through nativeHookWriter.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/hosts/native_hooks.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// NUVCLI_CURSOR_CONFIG_DIR/mcp.json, else ~/.cursor/mcp.json.
base::Result<std::string> cursorConfigPath();
// hooks.json beside the MCP settings file.
std::string cursorHooksPath(const std::string& configPath);
base::Status mergeCursorHooks(codec::Value& document);

// NUVCLI_DEVIN_CONFIG_DIR/mcp_config.json, else ~/.config/devin/mcp_config.json.
base::Result<std::string> devinConfigPath();
// ~/.codeium/windsurf/mcp_config.json, none when NUVCLI_DEVIN_CONFIG_DIR is set.
std::vector<std::string> devinLegacyConfigPaths();
// hooks.json beside the MCP settings file, except ~/.codeium/windsurf/hooks.json for
// the default settings path.
std::string devinHooksPath(const std::string& configPath);
base::Status mergeDevinHooks(codec::Value& document);

// The system-wide application bundle Devin's detection looks for; replaceable for tests.
extern std::string devinSystemAppPath;

class cursorDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Cursor"; }
  plugin::Platform Platform() const override { return "cursor"; }
};

class devinDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Devin"; }
  plugin::Platform Platform() const override { return "devin"; }
};

std::shared_ptr<nativeHookWriter> newCursorWriter();
std::shared_ptr<nativeHookWriter> newDevinWriter();
// The same writer; Devin's hook document is the one for both names.
std::shared_ptr<nativeHookWriter> newDevinHookWriter();

}  // namespace nuvemo::plugin
