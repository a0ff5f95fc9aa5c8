#pragma once
// Codex: the nuvemo marketplace and plugin (installed through the Codex CLI, hooks
// trusted through its app-server), the plugin and MCP entries in config.toml, and
// nuvemo.env beside it.
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// config.toml as a tree, with the text it was read from.
struct CodexConfigDoc : ConfigDoc {
  std::string text;
};
// Absent is no tree; an empty file is an empty table.
base::Result<CodexConfigDoc> readCodexConfig(const std::string& path);
// The whole tree rendered afresh, written with the config-file rules (0600 with secrecy).
base::Status writeCodexConfig(const std::string& path, const codec::Value& tree, bool secrecy);

// The tables this integration owns in config.toml.
using CodexTablePath = std::vector<std::string>;
extern const CodexTablePath kCodexServerTable;       // mcp_servers.nuvemo
extern const CodexTablePath kCodexPluginTable;       // plugins."nuvemo@nuvemo"
extern const CodexTablePath kCodexMarketplaceTable;  // marketplaces.nuvemo
// Writes `tree` over the file as `before` read it, replacing only the `owned` tables in its
// text so that the user's comments and layout stay. Where those tables are written in a
// form a table-level edit cannot replace (an inline table, dotted keys), the whole tree is
// rendered afresh and a warning says so.
base::Status writeCodexConfigEdited(const std::string& path, const CodexConfigDoc& before, const codec::Value& tree,
                                    const std::vector<CodexTablePath>& owned, bool secrecy);

// mcp_servers.nuvemo.env.NUVEMO_AGENT_TOKEN is a non-empty string.
bool codexHasNuvemoEntry(const codec::Value& doc);
bool codexHasMarketplace(const codec::Value& doc);
// plugins."nuvemo@nuvemo".enabled is true.
bool codexHasPluginEnabled(const codec::Value& doc);
// The env file holds a NUVEMO_AGENT_TOKEN line with a value.
bool codexEnvHasToken(const std::string& envPath);

// The cheap look at the Nuvemo hooks: a valid plugin folder, hook commands on the private
// runtime when one is installed, and Codex's trust entries for the hooks in config.toml.
HookState codexHookState(const std::string& configPath, const codec::Value& doc);
// Codex's own view through its app-server: every Nuvemo hook present and trusted (and,
// with a runtime, the commands on it).
base::Status codexVerifyHooks(const base::Context& ctx, const std::string& installedPath,
                              const std::string& runtimePath);

class codexDetector : public Detector, public HookInspector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::optional<HookState> InspectHooks(const base::Context& ctx, const Detection& detection) const override;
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
