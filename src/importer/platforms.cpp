#include "importer/platforms.h"

#include <unistd.h>

#include <cstdlib>

#include "base/strings.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The override when set, else the folder under the home.
std::string homeOr(const char* var, std::string_view dflt) {
  std::string v = env(var);
  return v.empty() ? sys::joinPath({userHomeDir(), dflt}) : v;
}

std::string claudeHome() { return homeOr("CLAUDE_CONFIG_DIR", ".claude"); }
std::string codexHome() { return homeOr("CODEX_HOME", ".codex"); }
std::string hermesHome() { return sys::joinPath({userHomeDir(), ".hermes"}); }
std::string openclawHome() { return homeOr("OPENCLAW_CONFIG_DIR", ".openclaw"); }

}  // namespace

std::string userHomeDir() { return env("HOME"); }

const std::vector<PlatformID>& knownPlatforms() {
  static const std::vector<PlatformID> list{kClaudeCode, kClaudeDesktop, kCodex, kHermes,   kOpenClaw,
                                            kMarkdown,   kKimicode,      kTansy, kWorkBuddy};
  return list;
}

bool IsKnownPlatform(std::string_view p) {
  for (const auto& k : knownPlatforms()) {
    if (k == p) return true;
  }
  return false;
}

base::Result<std::vector<PlatformID>> ParsePlatforms(const std::vector<std::string>& names) {
  std::vector<PlatformID> out;
  for (const auto& name : names) {
    std::string p(trimSpaceCC(name));
    if (!IsKnownPlatform(p)) {
      return base::fail("unknown platform " + base::goQuote(name) + " (known: " + base::join(knownPlatforms(), ", ") +
                        ")");
    }
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> DefaultRoots(std::string_view platform) {
  if (platform == kClaudeCode || platform == kClaudeDesktop) return {sys::joinPath({claudeHome(), "projects"})};
  if (platform == kCodex) return {sys::joinPath({codexHome(), "sessions"})};
  if (platform == kHermes) return {sys::joinPath({hermesHome(), "sessions"})};
  if (platform == kKimicode) return {sys::joinPath({homeOr("KIMI_CODE_HOME", ".kimi-code"), "sessions"})};
  if (platform == kOpenClaw) return {sys::joinPath({openclawHome(), "agents"})};
  if (platform == kTansy)
    return {sys::joinPath({homeOr("NUVCLI_TANSY_CONFIG_DIR", ".tansy"), "workspace", "sessions"})};
  if (platform == kWorkBuddy) return {sys::joinPath({homeOr("NUVCLI_WORKBUDDY_CONFIG_DIR", ".workbuddy"), "projects"})};
  if (platform == kMarkdown) return {claudeHome(), codexHome(), hermesHome(), openclawHome()};
  return {};
}

std::map<PlatformID, std::string> agentHomeDirs() {
  return {{kClaudeCode, claudeHome()}, {kCodex, codexHome()}, {kHermes, hermesHome()}, {kOpenClaw, openclawHome()}};
}

PlatformID ownerForMarkdownPath(std::string_view path) {
  std::string abs(path);
  if (abs.empty() || abs[0] != '/') {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) abs = sys::joinPath({buf, abs});
  }
  abs = sys::cleanPath(abs);
  for (const auto& [platform, home] : agentHomeDirs()) {
    std::string h = sys::cleanPath(home);
    if (abs == h || (abs.size() > h.size() && abs.compare(0, h.size(), h) == 0 && abs[h.size()] == '/')) {
      return platform;
    }
  }
  return "";
}

PlatformID AttributionPlatform(const Item& item) {
  if (item.Platform == kMarkdown && !item.OwnerPlatform.empty()) return item.OwnerPlatform;
  return item.Platform;
}

}  // namespace nuvemo::importer
