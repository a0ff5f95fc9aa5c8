/*
 * Locates Claude Desktop's config file and hands it to the shared MCP code for detection and
 * writing. Detector and writer use the same servers path as Claude Code, so both look for the
 * entry in the same place.
 */
#include "plugin/hosts/claude_desktop.h"

#include "output/cli_error.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

namespace {
constexpr const char* kFile = "claude_desktop_config.json";
}

base::Result<std::string> claudeDesktopConfigPath() {
  // An override skips the home lookup, so it works even where no home directory resolves.
  if (std::string dir = getenvOr("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR"); !dir.empty()) return sys::joinPath({dir, kFile});
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr("claude-desktop", "resolve-home", home.error()));
  std::string goos = runtimeGOOS();
  if (goos == "darwin") return sys::joinPath({*home, "Library", "Application Support", "Claude", kFile});
  if (goos == "windows") {
    if (auto dir = userConfigDir(); dir && !dir->empty()) return sys::joinPath({*dir, "Claude", kFile});
    return sys::joinPath({*home, "AppData", "Roaming", "Claude", kFile});
  }
  return sys::joinPath({*home, ".config", "claude-desktop", kFile});
}

DetectOutcome claudeDesktopDetector::Detect(const base::Context&) const {
  // The parent directory decides, so the app counts as installed before it has a config file.
  auto installed = [](const std::string& path) { return sys::exists(sys::dirName(path)); };
  return detectMCPFile(Platform(), DisplayName(), claudeDesktopConfigPath(), installed, claudeCodeServersPath);
}

std::shared_ptr<mcpWriter> newClaudeDesktopWriter() { return newMCPWriter("claude-desktop", claudeCodeServersPath); }

}  // namespace nuvemo::plugin
