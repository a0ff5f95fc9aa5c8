#pragma once
// Lookup tables the other transcript sources share, built once and only read after.
#include <set>
#include <string>

namespace re2 {
class RE2;
}

namespace nuvemo::importer {

// Codex event types that are recognised and not reported as unknown.
const std::set<std::string, std::less<>>& codexKnownEventMsgTypes();
// Directory names the Markdown walk never descends into.
const std::set<std::string, std::less<>>& markdownBlacklistDirs();

// WorkBuddy's wrappers: the user query (captured), and three blocks that are dropped.
const re2::RE2& workBuddyUserQueryRe();
const re2::RE2& workBuddySystemReminderRe();
const re2::RE2& workBuddyAdditionalDataRe();
const re2::RE2& workBuddyWorkingMemoryRe();

}  // namespace nuvemo::importer
