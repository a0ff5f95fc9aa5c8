#pragma once
// Kimi Code keeps a "wire" log per agent of a session:
// <home>/sessions/.../<session>/agents/<agent>/wire.jsonl.
#include <string>
#include <string_view>

#include "importer/scanner.h"

namespace nuvemo::importer {

class KimicodeScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kKimicode; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

// The session folder's name ("session_…"), with "__<agent>" for agents other than main;
// empty when the folder is not a session folder.
std::string kimicodeSessionID(std::string_view path);

}  // namespace nuvemo::importer
