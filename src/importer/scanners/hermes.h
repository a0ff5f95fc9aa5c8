#pragma once
// Hermes sessions as the export bridge writes them: one JSON file per session, either an
// object with `session_id` and `messages` or a bare list of messages.
#include "importer/scanner.h"

namespace nuvemo::importer {

class HermesScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kHermes; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

ScannerPtr NewHermesScanner();

// The text of a message content, trimmed and capped at `maxRunes`.
std::string hermesContentText(const codec::Value* content, int maxRunes);

}  // namespace nuvemo::importer
