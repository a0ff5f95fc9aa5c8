#pragma once
// Claude Code: the nuvemo@nuvemo plugin, installed from a local marketplace directory
// (the @nuvemo/claude-code npm package) through the `claude` CLI, and ~/.claude/nuvemo.env
// beside it. Claude Code's own files are only read.
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "plugin/nodejs/plugin_source.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kClaudePluginID = "nuvemo@nuvemo";
inline constexpr const char* kClaudeMarketplace = "nuvemo";
inline constexpr const char* kClaudePluginPackage = "@nuvemo/claude-code";

// ~/.claude/nuvemo.env, whatever CLAUDE_CONFIG_DIR says.
base::Result<std::string> claudeCodeEnvPath();

// NUVCLI_CLAUDE_CMD when set and non-empty, else "claude".
std::string claudeCommand();

// "plugin source is empty", "... contains whitespace or quotes", or "must be an https URL or
// absolute local path" unless the trimmed value is an https URL or an absolute path.
base::Status pluginSourceAllowed(const std::string& source);

// How the Claude Code payload is found through npm.
nodejs::npmPluginPackage claudePluginPackage();

// `claude plugin list` / `claude mcp list` mention "nuvemo" anywhere.
base::Result<bool> claudeListContainsNuvemo(const base::Context& ctx);
base::Result<bool> ClaudeMcpListContainsNuvemo(const base::Context& ctx);

// The marketplace "nuvemo" in known_marketplaces.json and the directory it was added from.
struct marketplaceRegistration {
  bool registered = false;
  std::string path;
};
marketplaceRegistration claudeMarketplaceRegistration();

// The version of the first "user" record of nuvemo@nuvemo in installed_plugins.json;
// "" when the file or the record is absent.
base::Result<std::string> claudeCachedPluginVersion();
// ~/.claude/plugins/installed_plugins.json
base::Result<std::string> claudeInstalledPluginsPath();
// The payload version of a local source; "" when there is nothing to compare.
base::Result<std::string> claudeSourceManifestVersion(const std::string& source);

// `marketplace update nuvemo` when registered from this very directory, else `add <source>`.
base::Status syncMarketplace(const base::Context& ctx, const std::string& source);
// Update first when a version is cached, install first otherwise; the other as fallback.
base::Status installOrUpdatePlugin(const base::Context& ctx, const std::string& cached);
bool isPluginRegistered(const base::Context& ctx);
// `plugin uninstall nuvemo`, then `plugin marketplace remove nuvemo`; failures only warn.
void deregisterClaudePlugin(const base::Context& ctx);

class claudeCodeDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Claude Code"; }
  plugin::Platform Platform() const override { return "claude-code"; }
};

class claudeCodeWriter : public Writer, public Verifier {
 public:
  explicit claudeCodeWriter(std::string pluginSource = "") : pluginSource_(std::move(pluginSource)) {}
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "claude-code"; }

  base::Result<std::string> pluginSourceSpec(const base::Context& ctx, bool installIfMissing) const;

 private:
  std::string pluginSource_;
  std::string resolvedSource_;
};

std::shared_ptr<claudeCodeWriter> newClaudeCodeWriter();

}  // namespace nuvemo::plugin
