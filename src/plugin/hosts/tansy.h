#pragma once
// Tansy: the embedded Python memory backend copied into <home>/plugins/nuvemo-memory,
// selected by memory.backend and configured (token included) under
// plugins.config["nuvemo-memory"] of config.json.
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kTansyPluginID = "nuvemo-memory";
inline constexpr const char* kTansyBackendName = "nuvemo";

// NUVCLI_TANSY_CONFIG_DIR as it is when set, else ~/.tansy.
base::Result<std::string> TansyHome();
// TansyHome joined with config.json.
base::Result<std::string> tansyConfigPath();
// <home>/plugins/nuvemo-memory
std::string tansyPluginDir(const std::string& home);

// <home>/plugins/nuvemo-memory/tansy-plugin.toml exists and memory.backend is "nuvemo".
bool tansyBackendInstalled(const std::string& home, const codec::Value& config);

class tansyDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Tansy"; }
  plugin::Platform Platform() const override { return "tansy"; }
};

class tansyWriter : public Writer, public Verifier, public APIBaseChecker {
 public:
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "tansy"; }
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Status CheckAPIBase(const std::string& apiBaseURL) const override;
};

}  // namespace nuvemo::plugin
