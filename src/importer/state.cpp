/*
 * Remembers in a file which sessions were uploaded, so that later runs can skip them. Keys carry a
 * scope derived from server and account, which keeps the outcomes of several accounts apart.
 * LoadState reads the file, the Mark methods change entries in memory and note them as pending,
 * and Save writes everything back under a lock file. As several runs may share the file, Save
 * first merges what others have written, using the pending times to decide between two outcomes
 * for one session.
 */
#include "importer/state.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/strings.h"
#include "core/account.h"
#include "importer/state_file.h"
#include "importer/text.h"
#include "sys/files.h"
#include "sys/lock_file.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {

namespace {

bool isHexLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Unscoped keys of older versions move under `scope`; an entry already scoped for the
// same session wins. Returns how many were adopted.
int adoptLegacy(std::map<std::string, StateEntry>& entries, const std::string& scope) {
  // Gathered first and added afterwards, so the loop never meets the keys it has just scoped.
  std::map<std::string, StateEntry> legacy;
  for (auto it = entries.begin(); it != entries.end();) {
    if (isScopedKey(it->first)) {
      ++it;
    } else {
      legacy.insert(entries.extract(it++));
    }
  }
  // A key "p:/a" becomes scope, "|" and "p:/a"; try_emplace leaves an existing scoped entry
  // untouched.
  for (auto& [key, e] : legacy) entries.try_emplace(scope + "|" + key, std::move(e));
  return static_cast<int>(legacy.size());
}

// A submitted entry whose send time is later than `at` (second precision) is newer.
std::string isoSeconds(std::chrono::system_clock::time_point at) {
  return formatRFC3339(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

// Compares timestamps as text. For a time of 10:00:05.9 the limit is 10:00:05, so an entry sent at
// 10:00:05 is not newer and one sent at 10:00:06 is.
bool newerThan(const StateEntry& e, std::chrono::system_clock::time_point at) {
  return e.Status == kStatusSubmitted && !e.SentAt.empty() && e.SentAt > isoSeconds(at);
}

// Temporary files of this state file that a killed writer left; only called under the lock.
void removeStaleTemps(const std::string& path) {
  std::error_code ec;
  // The full base name is part of the prefix, so temporary files of other accounts' state files in
  // the folder are left alone.
  const std::string prefix = sys::baseName(path) + ".tmp-";
  for (const auto& e : std::filesystem::directory_iterator(sys::dirName(path), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace

// A scope is exactly kScopeLen lowercase hex digits followed by "|". The length is checked first,
// as the separator is read at a fixed position.
bool isScopedKey(std::string_view key) {
  if (key.size() <= kScopeLen || key[kScopeLen] != '|') return false;
  for (size_t i = 0; i < kScopeLen; ++i) {
    if (!isHexLower(key[i])) return false;
  }
  return true;
}

std::string StateScope(std::string_view apiBaseURL, std::string_view accountID) {
  std::string data(apiBaseURL);
  // The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
  // "c" and "a" with "bc".
  data += '\n';
  data.append(accountID);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return base::hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)).substr(0, kScopeLen);
}

// Leaves a finished scope as it is, so applying it twice changes nothing; other text is hashed
// into one.
std::string normalizeScope(std::string_view scope) {
  if (scope.size() == kScopeLen && isScopedKey(std::string(scope) + "|")) return std::string(scope);
  return StateScope("", scope);
}

// Claude Desktop items share the key of Claude Code, so a file listed under both platforms is
// uploaded once.
std::string ItemStateKey(const Item& item) {
  const PlatformID& p = item.Platform == kClaudeDesktop ? kClaudeCode : item.Platform;
  return p + ":" + item.Path;
}

std::string stateKey(const Conversation& conv) { return ItemStateKey(conv.item); }

base::Result<State> LoadState(const std::string& path, const std::string& scope) {
  State st;
  st.path_ = path;
  st.scope_ = normalizeScope(scope);
  // Taken first: if the file changes while it is read, the next save reads it again.
  auto stamp = State::stampOf(path);
  auto read = readStateFile(path);
  if (!read) {
    // No file yet is a normal first run. known_ stays unset, which makes the first Save look at
    // the disk again.
    if (read.error().is(base::kNotExist)) return st;
    return std::unexpected(read.error());
  }
  // The outer result tells whether the file could be read, the inner one whether its content made
  // sense. Bad content is moved aside; if that fails, loading fails too, so the next save can't
  // overwrite it.
  if (!*read) {
    std::string backup = path + ".corrupt";
    if (std::rename(path.c_str(), backup.c_str()) != 0) return std::unexpected(read->error());
    st.RecoveredFrom = backup;
    return st;
  }
  st.Entries = std::move(**read);
  st.AdoptedLegacyEntries = adoptLegacy(st.Entries, st.scope_);
  st.known_ = stamp;
  return st;
}

// Only a submitted entry is skipped; a failed one is tried again.
bool State::ShouldSkip(const std::string& key) const {
  auto it = Entries.find(scoped(key));
  return it != Entries.end() && it->second.Status == kStatusSubmitted;
}

void State::MarkSubmitted(const std::string& key, const std::string& conversationID) {
  auto now = std::chrono::system_clock::now();
  Entries[scoped(key)] = StateEntry{conversationID, kStatusSubmitted, isoSeconds(now), ""};
  // Kept in full precision and only until the next successful save; mergeSaved needs it to tell
  // this run's outcomes from loaded ones.
  pending_[scoped(key)] = now;
}

// Replaces the whole entry, even a submitted one, so the session is no longer skipped.
void State::MarkFailed(const std::string& key, const std::string& errText) {
  Entries[scoped(key)] = StateEntry{"", "failed", "", errText};
  pending_[scoped(key)] = std::chrono::system_clock::now();
}

base::Status State::Save() {
  if (auto st = sys::mkdirAll(sys::dirName(path_), 0755); !st) return st;
  // Held until the function returns, so no other run that takes the lock can write between the
  // merge and the replacement of the file.
  sys::LockFile lock(path_ + ".lock");
  if (auto st = lock.acquire(); !st) return st;
  // Another run may have saved since this one last read or wrote the file; while it is
  // as this run knows it there is nothing to read back.
  bool changed = !known_ || stampOf(path_) != known_;
  if (changed) {
    // What another run saved is the base; an unreadable file gives way to this run's view.
    if (auto read = readStateFile(path_); read && *read) {
      // Scoped before merging, or unscoped keys on disk would not match this run's keys.
      adoptLegacy(**read, scope_);
      mergeSaved(std::move(**read));
    }
  }
  if (changed || !sweptTemps_) {
    removeStaleTemps(path_);
    sweptTemps_ = true;
  }
  // On failure known_ and pending_ stay as they were, so the next save still knows which outcomes
  // are its own.
  if (auto st = sys::writeFileViaTempChunks(path_, sys::baseName(path_) + ".tmp-", stateFileWriter(Entries), 0644);
      !st) {
    return st;
  }
  // Stamps this run's own write, so the next save needn't read it back unless another run writes
  // in between.
  known_ = stampOf(path_);
  pending_.clear();
  return {};
}

// Lays `onDisk` under this run's entries: theirs wherever this run has recorded nothing
// since its last save, this run's outcome otherwise unless theirs is a later upload.
void State::mergeSaved(std::map<std::string, StateEntry> onDisk) {
  for (auto& [key, theirs] : onDisk) {
    auto mine = Entries.find(key);
    if (mine == Entries.end()) {
      Entries.emplace(key, std::move(theirs));
      continue;
    }
    auto at = pending_.find(key);
    // Without a pending time the entry was only loaded here, so the disk is at least as recent.
    // With one, a failure recorded here gives way only to an upload sent in a later second.
    if (at == pending_.end() || (theirs != mine->second && newerThan(theirs, at->second))) {
      mine->second = std::move(theirs);
    }
  }
}

// Device, inode, size and modification time together; a file replaced by renaming usually shows a
// new inode even if its size is unchanged.
std::optional<State::DiskStamp> State::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DiskStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), sys::modTimeNs(st)};
}

std::string resolveStatePath(const core::Paths& paths) {
  std::string legacy = sys::joinPath({paths.dataDir, "conversations_import_state.json"});
  const char* key = std::getenv("NUVCLI_API_KEY");
  std::string scope = core::AccountScope(key == nullptr ? "" : key, core::ReadAccountID(paths.AccountFile()));
  if (scope.empty()) return legacy;
  std::string scoped = sys::joinPath({paths.dataDir, "conversations_import_state." + scope + ".json"});
  // The first account to get here takes over the unscoped file; once a scoped file exists, the old
  // one is left alone.
  if (!sys::exists(scoped) && sys::exists(legacy)) std::rename(legacy.c_str(), scoped.c_str());
  return scoped;
}

std::string importStateScope(std::string_view apiBaseURL, const std::string& accountFile) {
  std::string accountID;
  // Without a readable account the ID stays empty, and the scope then depends on the server
  // address alone.
  if (auto acct = core::LoadAccount(accountFile); acct && *acct) accountID = (*acct)->accountId;
  return StateScope(apiBaseURL, accountID);
}

std::string adoptedEntriesNote(int count) {
  return fmt::format(
      "note: adopted {} import-state entries written before per-account tracking; they now belong to the account "
      "you are logged in as \u2014 pass --force to re-import if any of them were another account's\n",
      count);
}

// A failed load is only a warning: the caller gets no state and can't tell which sessions were
// already sent.
std::optional<State> loadIdempotencyState(std::ostream& errOut, const std::string& path, const std::string& scope) {
  auto st = LoadState(path, scope);
  if (!st) {
    errOut << fmt::format("warning: failed to load import state ({}); continuing without idempotency info\n",
                          st.error().text());
    return std::nullopt;
  }
  if (!st->RecoveredFrom.empty()) {
    errOut << fmt::format(
        "warning: import state was unreadable; backed up to {} and started fresh \u2014 already-submitted sessions "
        "may re-upload\n",
        st->RecoveredFrom);
  }
  if (st->AdoptedLegacyEntries > 0) errOut << adoptedEntriesNote(st->AdoptedLegacyEntries);
  return std::move(*st);
}

}  // namespace nuvemo::importer
