#include "plugin/registry.h"

#include "plugin/hosts/claude_code.h"
#include "plugin/hosts/claude_desktop.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/cursor_devin.h"
#include "plugin/hosts/dsh/dsh.h"
#include "plugin/hosts/hermes.h"
#include "plugin/hosts/kimicode.h"
#include "plugin/hosts/openclaw.h"
#include "plugin/hosts/opencode.h"
#include "plugin/hosts/tansy.h"
#include "plugin/hosts/workbuddy.h"

namespace nuvemo::plugin {

void registry::add(std::shared_ptr<Detector> d, std::shared_ptr<Writer> w) {
  Platform p = d->Platform();
  detectors_[p] = std::move(d);
  writers_[p] = std::move(w);
}

std::vector<Platform> registry::SupportedPlatforms() const {
  std::vector<Platform> out;
  for (const auto& [p, d] : detectors_) out.push_back(p);  // std::map keeps byte order
  return out;
}

std::shared_ptr<Detector> registry::detector(const Platform& p) const {
  auto it = detectors_.find(p);
  return it == detectors_.end() ? nullptr : it->second;
}

std::shared_ptr<Writer> registry::writer(const Platform& p) const {
  auto it = writers_.find(p);
  return it == writers_.end() ? nullptr : it->second;
}

std::shared_ptr<registry> DefaultRegistry() {
  auto r = std::make_shared<registry>();
  r->add(std::make_shared<claudeCodeDetector>(), newClaudeCodeWriter());
  r->add(std::make_shared<claudeDesktopDetector>(), newClaudeDesktopWriter());
  r->add(std::make_shared<workBuddyDetector>(), newWorkBuddyWriter());
  r->add(std::make_shared<codexDetector>(), newCodexWriter());
  r->add(std::make_shared<cursorDetector>(), newCursorWriter());
  r->add(std::make_shared<devinDetector>(), newDevinWriter());
  r->add(std::make_shared<kimiCodeDetector>(), newKimiCodeWriter());
  r->add(std::make_shared<openclawDetector>(), newOpenClawWriter());
  r->add(std::make_shared<opencodeDetector>(), newOpenCodeWriter());
  r->add(std::make_shared<hermesDetector>(), std::make_shared<hermesWriter>());
  r->add(std::make_shared<tansyDetector>(), std::make_shared<tansyWriter>());
  r->add(std::make_shared<dshDetector>(), std::make_shared<dshWriter>());
  return r;
}

std::string displayNameOf(const Platform& p) {
  static const std::map<Platform, std::string> kNames{
      {"claude-code", "Claude Code"},
      {"claude-desktop", "Claude Desktop"},
      {"codex", "Codex"},
      {"cursor", "Cursor"},
      {"devin", "Devin"},
      {"dsh", "DeepSeek Harness"},
      {"hermes", "Hermes"},
      {"kimicode", "Kimi Code"},
      {"openclaw", "OpenClaw"},
      {"opencode", "opencode"},
      {"tansy", "Tansy"},
      {"workbuddy", "WorkBuddy"},
  };
  auto it = kNames.find(p);
  return it == kNames.end() ? p : it->second;
}

}  // namespace nuvemo::plugin
