#pragma once
// Codex: the nuvemo marketplace and plugin (installed through the Codex CLI, hooks
// trusted through its app-server), the plugin and MCP entries in config.toml, and
// nuvemo.env beside it.
#include <memory>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// config.toml as a tree: absent is no tree; an empty file is an empty table.
base::Result<ConfigDoc> readCodexConfig(const std::string& path);
// The whole tree rendered afresh, written with the config-file rules (0600 with secrecy).
base::Status writeCodexConfig(const std::string& path, const codec::Value& tree, bool secrecy);

// mcp_servers.nuvemo.env.NUVEMO_AGENT_TOKEN is a non-empty string.
bool codexHasNuvemoEntry(const codec::Value& doc);
bool codexHasMarketplace(const codec::Value& doc);
// plugins."nuvemo@nuvemo".enabled is true.
bool codexHasPluginEnabled(const codec::Value& doc);
// The env file holds a NUVEMO_AGENT_TOKEN line with a value.
bool codexEnvHasToken(const std::string& envPath);

class codexDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Codex"; }
  plugin::Platform Platform() const override { return "codex"; }
};

// Prepare fills the writer; Commit and Verify of the same install read it.
class codexWriter : public Writer, public Preparer, public Verifier {
 public:
  base::Status Prepare(const base::Context& ctx, const Detection* detection) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "codex"; }

 private:
  void keepHooksOnRuntime(const base::Context& ctx, const std::string& exe);

  base::Error upgradeErr_;
  base::Error pluginInstallErr_;
  base::Error trustErr_;
  std::string installedPath_;
  std::string privateRuntimePath_;
  // The hooks were rebuilt by Codex after the install pointed them at the runtime.
  base::Error hookRuntimeErr_;
};

std::shared_ptr<codexWriter> newCodexWriter();

}  // namespace nuvemo::plugin
