#include "core/paths.h"

#include <cstdlib>

#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::core {

namespace {

constexpr const char* kAppDir = "nuvcli";

// An XDG variable counts only when it holds an absolute path.
std::string xdgDir(const char* var, const std::string& home, std::string_view fallback1,
                   std::string_view fallback2 = {}) {
  const char* v = std::getenv(var);
  if (v != nullptr && v[0] == '/') return sys::joinPath({v, kAppDir});
  return sys::joinPath({home, fallback1, fallback2, kAppDir});
}

}  // namespace

std::string Paths::ConfigFile() const { return sys::joinPath({configDir, "config.yaml"}); }
std::string Paths::AccountFile() const { return sys::joinPath({configDir, "account.json"}); }
std::string Paths::DeviceSessionFile() const { return sys::joinPath({dataDir, "device-session.json"}); }
std::string Paths::CredentialsFile() const { return sys::joinPath({dataDir, "credentials.json"}); }
std::string Paths::LogFile() const { return sys::joinPath({dataDir, "nuvcli.log"}); }

base::Result<Paths> DefaultPaths() {
  // Without a home directory the fallbacks are relative to the working directory.
  std::string home = sys::homeDir().value_or("");
  Paths p;
  p.configDir = xdgDir("XDG_CONFIG_HOME", home, ".config");
  p.dataDir = xdgDir("XDG_DATA_HOME", home, ".local", "share");
  p.cacheDir = xdgDir("XDG_CACHE_HOME", home, ".cache");
  return p;
}

}  // namespace nuvemo::core
