#pragma once
// The program's configuration: config.yaml, overridden by NUVCLI_* variables.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "core/paths.h"

namespace nuvemo::core {

// Settings the wider command-line family keeps in the same file.
struct SkillConfig {
  std::string hubBaseURL;
  std::vector<std::string> agents;
  std::string loginPrompt;
};

struct Config {
  std::string apiBaseURL;
  std::chrono::nanoseconds timeout{0};
  std::shared_ptr<Paths> paths;
  SkillConfig skill;

  // The struct rules and the URL checks; errors are the plain messages callers show.
  base::Status Validate() const;
  // Creates configDir, dataDir and cacheDir (mode 0700, with parents): "mkdir %s: %w".
  base::Status EnsureDirs() const;
  // configDir/config.yaml
  std::string ConfigPath() const;
  // Writes the three skill keys back into configDir/config.yaml, keeping its other keys.
  base::Status SaveSkillConfig() const;
};

// Attached to a LoadConfig error whose bad value came from an environment variable.
struct ConfigFromEnv {
  std::string variable;  // such as NUVCLI_TIMEOUT
  std::string value;
};

// Loads `configPath` (empty: the default config file), applies defaults and NUVCLI_*
// overrides (environment over file over default) and validates.
base::Result<Config> LoadConfig(const std::string& configPath);

}  // namespace nuvemo::core
