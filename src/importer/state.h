#pragma once
// The per-account record of which sessions were uploaded, so later runs skip them.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/paths.h"
#include "importer/model.h"

namespace nuvemo::importer {

inline constexpr size_t kScopeLen = 12;

struct StateEntry {
  std::string ConversationID;
  std::string Status;
  std::string SentAt;
  std::string LastError;
  bool operator==(const StateEntry&) const = default;
};

class State {
 public:
  std::map<std::string, StateEntry> Entries;
  std::string RecoveredFrom;
  int AdoptedLegacyEntries = 0;

  bool ShouldSkip(const std::string& key) const;
  void MarkSubmitted(const std::string& key, const std::string& conversationID);
  void MarkFailed(const std::string& key, const std::string& errText);
  // Under the file's lock: reads back what other runs saved since this state last read or
  // wrote the file (never what it wrote itself), lays this run's outcomes since the last
  // save over it (a newer upload on disk wins), removes temporary files a killed run left
  // behind and replaces the file atomically, writing it entry by entry. `Entries` then
  // holds the merged view.
  base::Status Save();

  const std::string& path() const { return path_; }
  const std::string& scope() const { return scope_; }
  std::string scoped(const std::string& key) const { return scope_ + "|" + key; }

 private:
  friend base::Result<State> LoadState(const std::string& path, const std::string& scope);
  std::string path_;
  std::string scope_;
  // Outcomes not yet saved, with the time each happened.
  std::map<std::string, std::chrono::system_clock::time_point> pending_;
  struct DiskStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const DiskStamp&) const = default;
  };
  static std::optional<DiskStamp> stampOf(const std::string& path);
  // The file as this state last read or wrote it.
  std::optional<DiskStamp> known_;
  bool sweptTemps_ = false;
  void mergeSaved(std::map<std::string, StateEntry> onDisk);
};

base::Result<State> LoadState(const std::string& path, const std::string& scope);

// "<platform>:<path>", with claude-desktop folded into claude-code.
std::string ItemStateKey(const Item& item);
std::string stateKey(const Conversation& conv);
bool isScopedKey(std::string_view key);
std::string StateScope(std::string_view apiBaseURL, std::string_view accountID);
std::string normalizeScope(std::string_view scope);

// The state file of the current account, adopting the unscoped legacy file once.
std::string resolveStatePath(const core::Paths& paths);
// The scope of the account whose record `accountFile` holds, against `apiBaseURL`.
std::string importStateScope(std::string_view apiBaseURL, const std::string& accountFile);
// The note, with its line feed, that `count` entries of older versions were adopted.
std::string adoptedEntriesNote(int count);
// Loads and reports problems on `errOut`; no value means "go on without it".
std::optional<State> loadIdempotencyState(std::ostream& errOut, const std::string& path, const std::string& scope);

}  // namespace nuvemo::importer
