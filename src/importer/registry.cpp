#include "importer/scanner.h"
#include "importer/scanners/claude.h"
#include "importer/scanners/codex.h"
#include "importer/scanners/hermes.h"
#include "importer/scanners/kimicode.h"
#include "importer/scanners/markdown.h"
#include "importer/scanners/openclaw.h"
#include "importer/scanners/tansy.h"
#include "importer/scanners/workbuddy.h"

namespace nuvemo::importer {

Registry DefaultRegistry() {
  // Listing order: Claude Code, Codex, Hermes, OpenClaw, Markdown, Kimi Code, Tansy, WorkBuddy.
  return Registry({NewClaudeCodeScanner(), std::make_shared<CodexScanner>(), NewHermesScanner(),
                   std::make_shared<OpenClawScanner>(), std::make_shared<MarkdownScanner>(),
                   std::make_shared<KimicodeScanner>(), std::make_shared<TansyScanner>(),
                   std::make_shared<WorkBuddyScanner>()});
}

base::Result<std::optional<SessionCounts>> Scanner::Count(const Item& item, unsigned) const {
  auto conv = Read(item, ReadMode::Count);
  if (!conv) return std::unexpected(conv.error());
  if (!*conv) return std::optional<SessionCounts>();
  SessionCounts counts = countMessages((*conv)->Messages);
  // A source that dates no session (Markdown notes) leaves the start time unset.
  if ((*conv)->item.StartedAt.empty()) counts.earliestMs = 0;
  return counts;
}

ScannerPtr Registry::ScannerFor(const PlatformID& platform) const {
  if (platform == kClaudeDesktop) return NewClaudeDesktopScanner();
  for (const auto& s : scanners_) {
    if (s->Platform() == platform) return s;
  }
  return nullptr;
}

std::vector<PlatformID> Registry::DefaultPlatforms() const {
  std::vector<PlatformID> out;
  for (const auto& s : scanners_) out.push_back(s->Platform());
  return out;
}

}  // namespace nuvemo::importer
