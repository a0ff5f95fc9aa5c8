#pragma once
// OpenCode: a local MCP server under "mcp" in opencode.json, with the command and its
// arguments in one array and the variables under "environment".
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// NUVCLI_OPENCODE_CONFIG_DIR/opencode.json, else $XDG_CONFIG_HOME/opencode/opencode.json,
// else ~/.config/opencode/opencode.json.
base::Result<std::string> opencodeConfigPath();

extern const std::vector<std::string> opencodeServersPath;

// {type: "local", command: [npx, -y, package], environment: {...}, enabled: true}
codec::Value buildOpenCodeEntry(const std::string& apiBaseURL, const std::string& agentID,
                                const std::string& agentToken);
// The entry counts only when it carries a non-empty token.
bool opencodeHasNuvemoEntry(const codec::Value& doc);

class opencodeDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "opencode"; }
  plugin::Platform Platform() const override { return "opencode"; }
};

class opencodeWriter : public jsonEntryWriter {
 public:
  opencodeWriter();
};

std::shared_ptr<opencodeWriter> newOpenCodeWriter();

}  // namespace nuvemo::plugin
