#pragma once
// Kimi Code: the @nuvemo/kimicode plugin bundle staged into Kimi Code's home with its
// runtime dependencies, nuvemo.env beside it, and a registration the user finishes in
// Kimi Code's own terminal interface (it has no headless plugin install).
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/nodejs/plugin_source.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kKimicodePluginPackage = "@nuvemo/kimicode";

// NUVCLI_KIMICODE_CONFIG_DIR, else KIMI_CODE_HOME, else ~/.kimi-code.
base::Result<std::string> kimicodeHome();
// <home>/nuvemo.env: this host's env file.
base::Result<std::string> kimicodeEnvPath();
// <home>/nuvemo: the staged copy of the bundle.
std::string kimicodeStageDir(const std::string& home);

struct kimicodeManifest {
  std::string name;
  std::string version;
};
// kimi.plugin.json of the bundle, else .kimi-plugin/plugin.json; the last failure when
// neither can be read and parsed.
base::Result<kimicodeManifest> readKimicodeManifest(const std::string& bundle);

// How the Kimi Code bundle is found through npm.
nodejs::npmPluginPackage kimicodePluginPackage();

// The bundle's runtime dependencies; problems come back as warnings, never as failures.
std::vector<std::string> installKimicodeDeps(const base::Context& ctx, const std::string& stageDir);

class kimiCodeDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Kimi Code"; }
  plugin::Platform Platform() const override { return "kimicode"; }
};

class kimiCodeWriter : public Writer, public Verifier, public UninstallAdvisor {
 public:
  explicit kimiCodeWriter(std::string pluginSource = "") : pluginSource_(std::move(pluginSource)) {}
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "kimicode"; }
  std::vector<std::string> UninstallNextSteps() const override;

  base::Result<std::string> kimicodePluginSource(const base::Context& ctx, bool installIfMissing) const;

 private:
  std::string pluginSource_;
};

std::shared_ptr<kimiCodeWriter> newKimiCodeWriter();

}  // namespace nuvemo::plugin
