#pragma once
// Claude Code and Claude Desktop keep each session as a JSON Lines transcript under the
// projects folder of the Claude home. One scanner reads both, named per platform.
#include <memory>

#include "importer/scanner.h"

namespace nuvemo::importer {

class ClaudeScanner : public Scanner {
 public:
  explicit ClaudeScanner(PlatformID platform) : platform_(std::move(platform)) {}
  PlatformID Platform() const override { return platform_; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;

 private:
  PlatformID platform_;
};

ScannerPtr NewClaudeCodeScanner();
ScannerPtr NewClaudeDesktopScanner();

// Walks `roots` in lexical order and returns one item per file whose name ends in
// `suffix`. Missing roots, unreadable folders and entries whose status fails are skipped.
std::vector<Item> walkSessionFiles(const std::vector<std::string>& roots, std::string_view suffix,
                                   const PlatformID& platform);

}  // namespace nuvemo::importer
