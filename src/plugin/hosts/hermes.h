#pragma once
// Hermes: the embedded Python memory provider copied into <home>/plugins/nuvemo, the
// credentials in <home>/nuvemo.env, and memory.provider: nuvemo in config.yaml.
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kHermesProviderName = "nuvemo";

// HermesHome joined with config.yaml.
base::Result<std::string> hermesConfigPath();
// <home>/nuvemo.env, the three variables the provider reads.
std::string hermesEnvFilePath(const std::string& home);
// <home>/plugins/nuvemo
std::string hermesProviderDir(const std::string& home);

// <home>/plugins/nuvemo/__init__.py exists and memory.provider is "nuvemo".
bool hermesProviderInstalled(const std::string& home, const codec::Value& config);

class hermesDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "Hermes"; }
  plugin::Platform Platform() const override { return "hermes"; }
};

class hermesWriter : public Writer, public Verifier, public APIBaseChecker {
 public:
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "hermes"; }
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Status CheckAPIBase(const std::string& apiBaseURL) const override;
};

}  // namespace nuvemo::plugin
