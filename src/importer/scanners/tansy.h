#pragma once
// Tansy stores each chat as chat-completions style JSON Lines under
// <home>/workspace/sessions/<folder>/<chat>.jsonl.
#include <cstdint>
#include <string>
#include <string_view>

#include "importer/scanner.h"

namespace nuvemo::importer {

namespace scanjson {
class Node;
}

class TansyScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kTansy; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

// "<folder>:<chat>" from the file's folder and name; empty when either is missing.
std::string tansySessionID(std::string_view path);

// Tansy writes times without a zone in local time; those are read as such, anything
// else as the shared rules read it.
int64_t normalizeTimestampTansy(const scanjson::Node& v, int64_t fallback);

}  // namespace nuvemo::importer
