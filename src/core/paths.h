#pragma once
// The three directories this program keeps its files in, following the XDG variables.
#include <string>

#include "base/error.h"

namespace nuvemo::core {

struct Paths {
  std::string configDir;
  std::string dataDir;
  std::string cacheDir;

  std::string ConfigFile() const;         // configDir/config.yaml
  std::string AccountFile() const;        // configDir/account.json
  std::string DeviceSessionFile() const;  // dataDir/device-session.json
  std::string CredentialsFile() const;    // dataDir/credentials.json
  std::string LogFile() const;            // dataDir/nuvcli.log
};

// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME count only when absolute; otherwise
// ~/.config, ~/.local/share and ~/.cache (relative to the working directory when the home
// directory is unknown). Each gets "nuvcli" appended. Never fails.
base::Result<Paths> DefaultPaths();

}  // namespace nuvemo::core
