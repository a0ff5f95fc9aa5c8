#pragma once
// Facts of the machine the integrations branch on, replaceable so tests can pretend to be
// another system or capture notices.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::plugin {

// The operating system's name in lower case ("darwin", "windows", "linux").
extern std::function<std::string()> runtimeGOOSFn;
std::string runtimeGOOS();

// Two-space JSON in the host layout, no final line feed.
extern std::function<std::string(const codec::Value&)> jsonMarshalIndent;

// Where notices about configuration files go (standard error).
extern std::function<std::ostream&()> configNoticeWriter;

// The keys from the top level of an MCP settings file to its servers object.
extern const std::vector<std::string> claudeCodeServersPath;

// The user's configuration directory as the running system names it: %AppData% on
// Windows, ~/Library/Application Support on macOS, else $XDG_CONFIG_HOME or ~/.config.
base::Result<std::string> userConfigDir();
// The user's cache directory the same way: %LocalAppData%, ~/Library/Caches, else
// $XDG_CACHE_HOME or ~/.cache.
base::Result<std::string> userCacheDir();

// The value of an environment variable, or "" when unset.
std::string getenvOr(const char* name);

}  // namespace nuvemo::plugin
