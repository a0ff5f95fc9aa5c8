#include "plugin/toolkit/settings.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <iostream>

#include "base/strings.h"
#include "plugin/toolkit/host_json.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

namespace {

std::string systemGOOS() {
  utsname u{};
  if (uname(&u) != 0) return "linux";
  return base::toLower(u.sysname);
}

}  // namespace

std::function<std::string()> runtimeGOOSFn = systemGOOS;

std::string runtimeGOOS() { return runtimeGOOSFn(); }

std::function<std::string(const codec::Value&)> jsonMarshalIndent = [](const codec::Value& v) {
  return hostJSON(v);
};

std::function<std::ostream&()> configNoticeWriter = []() -> std::ostream& { return std::cerr; };

const std::vector<std::string> claudeCodeServersPath{"mcpServers"};

std::string getenvOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

base::Result<std::string> userConfigDir() {
  std::string goos = runtimeGOOS();
  if (goos == "windows") {
    std::string appData = getenvOr("AppData");
    if (appData.empty()) appData = getenvOr("APPDATA");
    if (appData.empty()) return base::fail("%AppData% is not defined");
    return appData;
  }
  if (goos != "darwin") {
    std::string xdg = getenvOr("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
      if (xdg[0] != '/') return base::fail("path in $XDG_CONFIG_HOME is relative");
      return xdg;
    }
  }
  auto home = sys::homeDir();
  if (!home) return base::fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  if (goos == "darwin") return sys::joinPath({*home, "Library", "Application Support"});
  return sys::joinPath({*home, ".config"});
}

}  // namespace nuvemo::plugin
