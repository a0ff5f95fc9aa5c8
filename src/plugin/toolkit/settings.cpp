/*
 * Answers questions about the machine through replaceable function objects and derives the user's
 * directories from the answers. Both directory functions go through userDir, which branches on
 * runtimeGOOS, so replacing runtimeGOOSFn redirects them as well. The environment variables still
 * come from the real process.
 */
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

// uname reports "Darwin" or "Linux", hence the lower-casing; if the call fails, "linux" is
// assumed.
std::string systemGOOS() {
  utsname u{};
  if (uname(&u) != 0) return "linux";
  return base::toLower(u.sysname);
}

}  // namespace

std::function<std::string()> runtimeGOOSFn = systemGOOS;

std::string runtimeGOOS() { return runtimeGOOSFn(); }

std::function<std::string(const codec::Value&)> jsonMarshalIndent = [](const codec::Value& v) { return hostJSON(v); };

// The return type is spelled out because a deduced one would be a stream by value, which cannot be
// copied.
std::function<std::ostream&()> configNoticeWriter = []() -> std::ostream& { return std::cerr; };

const std::vector<std::string> claudeCodeServersPath{"mcpServers"};

// Callers cannot tell an unset variable from an empty one, and userDir treats both as missing.
std::string getenvOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

namespace {

// Go's os.UserConfigDir / os.UserCacheDir, which differ only in their names.
base::Result<std::string> userDir(const char* windowsVar, const char* xdgVar, const char* darwinDir,
                                  const char* linuxDir) {
  std::string goos = runtimeGOOS();
  if (goos == "windows") {
    std::string dir = getenvOr(windowsVar);
    // Names are case-sensitive on POSIX systems, so "APPDATA" is tried after "AppData".
    if (dir.empty()) dir = getenvOr(base::toUpper(windowsVar).c_str());
    if (dir.empty()) return base::fail(std::string("%") + windowsVar + "% is not defined");
    return dir;
  }
  // Any system other than Windows and macOS follows the XDG variables.
  if (goos != "darwin") {
    std::string xdg = getenvOr(xdgVar);
    if (!xdg.empty()) {
      // A relative value is an error rather than a reason to fall back to the home folder.
      if (xdg[0] != '/') return base::fail(std::string("path in $") + xdgVar + " is relative");
      return xdg;
    }
  }
  auto home = sys::homeDir();
  if (!home) return base::fail(std::string("neither $") + xdgVar + " nor $HOME are defined");
  if (goos == "darwin") return sys::joinPath({*home, "Library", darwinDir});
  return sys::joinPath({*home, linuxDir});
}

}  // namespace

base::Result<std::string> userConfigDir() {
  return userDir("AppData", "XDG_CONFIG_HOME", "Application Support", ".config");
}

base::Result<std::string> userCacheDir() { return userDir("LocalAppData", "XDG_CACHE_HOME", "Caches", ".cache"); }

}  // namespace nuvemo::plugin
