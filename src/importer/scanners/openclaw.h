#pragma once
// OpenClaw writes one trajectory event log per session under the agents folder of its
// home; each completed model call carries the whole message list so far.
#include "importer/scanner.h"

namespace nuvemo::importer {

class OpenClawScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kOpenClaw; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

}  // namespace nuvemo::importer
