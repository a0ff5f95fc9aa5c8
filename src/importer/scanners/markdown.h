#pragma once
// Markdown notes kept in the homes of Claude Code, Codex, Hermes and OpenClaw act as
// long-term memory; each file becomes a pseudo-conversation of user messages,
// attributed to the host whose home holds it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "importer/scanner.h"

namespace nuvemo::importer {

inline constexpr int64_t kMarkdownMaxFileBytes = 1 << 20;
inline constexpr size_t kMarkdownChunkBudget = 8000;

class MarkdownScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kMarkdown; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

// Chunks of at most `budget` code points, ending after a line feed when one falls in the
// last fifth of the budget. An empty text gives one empty chunk.
std::vector<std::string> splitRunes(std::string_view text, size_t budget);

}  // namespace nuvemo::importer
