#pragma once
// Codex keeps each session as a rollout file of JSON Lines envelopes under the sessions
// folder of its home.
#include "importer/scanner.h"

namespace nuvemo::importer {

class CodexScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kCodex; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

}  // namespace nuvemo::importer
