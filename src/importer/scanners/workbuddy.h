#pragma once
// WorkBuddy records each session as JSON Lines of typed records under the projects
// folder of its home. User texts arrive wrapped in markup with injected reminders; only
// the user's own words are kept.
#include <string>
#include <string_view>

#include "importer/scanner.h"

namespace nuvemo::importer {

class WorkBuddyScanner : public Scanner {
 public:
  PlatformID Platform() const override { return kWorkBuddy; }
  using Scanner::Read;
  base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const override;
  base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const override;
  base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const override;
};

// The user query inside its wrapper, or the text without reminder, additional-data and
// working-memory blocks; trimmed.
std::string workBuddyCleanUserText(std::string_view text);

}  // namespace nuvemo::importer
