#pragma once
// DeepSeek Harness: the host-native package @nuvemo/dsh installed into both profiles
// through the host's own launcher, a managed block in each profile's cordis.patch.yml that
// starts the memory MCP server, and a managed credentials block in the home's .env.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// Walked in this order everywhere.
inline constexpr std::array<std::string_view, 2> dshProfileNames{"web", "headless"};

// DSH_HOME (trimmed) or ~/.dsh, made absolute.
base::Result<std::string> dshHomePath();
// <home>/profiles/<profile>/cordis.patch.yml for each profile.
std::vector<std::string> dshProfilePatchPaths(const std::string& home);

struct dshManagedPaths {
  std::vector<std::string> patches;  // the given (or web) patch first, then the others
  std::string env;
};
base::Result<dshManagedPaths> resolveDshManagedPaths(const std::string& configPath);

// settings.yaml or .credentials.yaml as files, or a sessions folder, in the home.
bool dshUsageTracesPresent(const std::string& home);

// The package manifest with a bundle patch, and the profile listing it as a bundle.
base::Result<bool> dshNativePackageInstalledInProfile(const std::string& profileDir);
// NUVCLI_DSH_NATIVE_PACKAGE_PATH's package.json, else the package in every profile.
base::Result<bool> dshNativePackageInstalled(const std::string& home);

class dshDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "DeepSeek Harness"; }
  plugin::Platform Platform() const override { return "dsh"; }
};

class dshWriter : public Writer, public Preparer, public Verifier {
 public:
  base::Status Prepare(const base::Context& ctx, const Detection* detection) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Status Verify(const base::Context& ctx, const WriteResult* result) override;
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return "dsh"; }
};

}  // namespace nuvemo::plugin
