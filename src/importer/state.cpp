#include "importer/state.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/strings.h"
#include "codec/json.h"
#include "core/account.h"
#include "core/config.h"
#include "frame/deps.h"
#include "importer/text.h"
#include "sys/files.h"
#include "sys/lock_file.h"

namespace nuvemo::importer {

namespace {

bool isHexLower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

base::Result<std::map<std::string, StateEntry>> decodeEntries(std::string_view text) {
  auto v = codec::parseJSON(text);
  if (!v) return std::unexpected(v.error());
  if (!v->isObject() && !v->isNull()) {
    return base::fail("json: cannot unmarshal " + v->typeName() + " into Go value of type conversation.State");
  }
  std::map<std::string, StateEntry> out;
  const codec::Value* entries = v->isObject() ? v->find("entries") : nullptr;
  if (entries == nullptr || entries->isNull()) return out;
  if (!entries->isObject()) {
    return base::fail("json: cannot unmarshal " + entries->typeName() +
                      " into Go struct field State.entries of type map[string]conversation.entry");
  }
  for (const auto& [key, e] : entries->asObject()) {
    if (e.isNull()) {
      out[key] = {};
      continue;
    }
    if (!e.isObject()) {
      return base::fail("json: cannot unmarshal " + e.typeName() +
                        " into Go struct field State.entries of type conversation.entry");
    }
    StateEntry entry;
    for (auto [field, dst] : {std::pair{"conversationId", &entry.ConversationID}, std::pair{"status", &entry.Status},
                              std::pair{"sentAt", &entry.SentAt}, std::pair{"lastError", &entry.LastError}}) {
      const codec::Value* f = e.find(field);
      if (f == nullptr || f->isNull()) continue;
      if (!f->isString()) {
        return base::fail("json: cannot unmarshal " + f->typeName() + " into Go struct field entry.entries." +
                          field + " of type string");
      }
      *dst = f->asString();
    }
    out[key] = entry;
  }
  return out;
}

std::string encode(const std::map<std::string, StateEntry>& entries) {
  codec::Object obj;
  for (const auto& [k, e] : entries) {
    obj[k] = codec::RecordBuilder()
                 .opt("ConversationID", "conversationId", e.ConversationID)
                 .add("Status", "status", e.Status)
                 .opt("SentAt", "sentAt", e.SentAt)
                 .opt("LastError", "lastError", e.LastError)
                 .build();
  }
  codec::Value root = codec::RecordBuilder().add("Entries", "entries", codec::Value(std::move(obj))).build();
  return codec::writeJSON(root, codec::JsonStyle{.indent = 2});
}

// Unscoped keys of older versions move under `scope`; an entry already scoped for the
// same session wins. Returns how many were adopted.
int adoptLegacy(std::map<std::string, StateEntry>& entries, const std::string& scope) {
  std::map<std::string, StateEntry> legacy;
  for (auto it = entries.begin(); it != entries.end();) {
    if (isScopedKey(it->first)) {
      ++it;
    } else {
      legacy.insert(entries.extract(it++));
    }
  }
  for (auto& [key, e] : legacy) entries.try_emplace(scope + "|" + key, std::move(e));
  return static_cast<int>(legacy.size());
}

// A submitted entry whose send time is later than `at` (second precision) is newer.
std::string isoSeconds(std::chrono::system_clock::time_point at) {
  return formatRFC3339(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

bool newerThan(const StateEntry& e, std::chrono::system_clock::time_point at) {
  return e.Status == kStatusSubmitted && !e.SentAt.empty() && e.SentAt > isoSeconds(at);
}

// Temporary files of this state file that a killed writer left; only called under the lock.
void removeStaleTemps(const std::string& path) {
  std::error_code ec;
  const std::string prefix = sys::baseName(path) + ".tmp-";
  for (const auto& e : std::filesystem::directory_iterator(sys::dirName(path), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
}

}  // namespace

bool isScopedKey(std::string_view key) {
  if (key.size() <= kScopeLen || key[kScopeLen] != '|') return false;
  for (size_t i = 0; i < kScopeLen; ++i) {
    if (!isHexLower(key[i])) return false;
  }
  return true;
}

std::string StateScope(std::string_view apiBaseURL, std::string_view accountID) {
  std::string data(apiBaseURL);
  data += '\n';
  data.append(accountID);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return base::hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)).substr(0, kScopeLen);
}

std::string normalizeScope(std::string_view scope) {
  if (scope.size() == kScopeLen && isScopedKey(std::string(scope) + "|")) return std::string(scope);
  return StateScope("", scope);
}

std::string ItemStateKey(const Item& item) {
  const PlatformID& p = item.Platform == kClaudeDesktop ? kClaudeCode : item.Platform;
  return p + ":" + item.Path;
}

std::string stateKey(const Conversation& conv) { return ItemStateKey(conv.item); }

base::Result<State> LoadState(const std::string& path, const std::string& scope) {
  State st;
  st.path_ = path;
  st.scope_ = normalizeScope(scope);
  auto text = sys::readFile(path);
  if (!text) {
    if (text.error().is(base::kNotExist)) return st;
    return std::unexpected(text.error());
  }
  auto entries = decodeEntries(*text);
  if (!entries) {
    std::string backup = path + ".corrupt";
    if (std::rename(path.c_str(), backup.c_str()) != 0) return std::unexpected(entries.error());
    st.RecoveredFrom = backup;
    return st;
  }
  st.Entries = std::move(*entries);
  st.AdoptedLegacyEntries = adoptLegacy(st.Entries, st.scope_);
  return st;
}

bool State::ShouldSkip(const std::string& key) const {
  auto it = Entries.find(scoped(key));
  return it != Entries.end() && it->second.Status == kStatusSubmitted;
}

void State::MarkSubmitted(const std::string& key, const std::string& conversationID) {
  auto now = std::chrono::system_clock::now();
  Entries[scoped(key)] = StateEntry{conversationID, kStatusSubmitted, isoSeconds(now), ""};
  pending_[scoped(key)] = now;
}

void State::MarkFailed(const std::string& key, const std::string& errText) {
  Entries[scoped(key)] = StateEntry{"", "failed", "", errText};
  pending_[scoped(key)] = std::chrono::system_clock::now();
}

base::Status State::Save() {
  if (auto st = sys::mkdirAll(sys::dirName(path_), 0755); !st) return st;
  sys::LockFile lock(path_ + ".lock");
  if (auto st = lock.acquire(); !st) return st;
  std::map<std::string, StateEntry> merged = Entries;
  // Another run may have saved since this one last wrote; if the file is as it was left,
  // there is nothing to merge.
  std::optional<std::string> text;
  if (!written_ || stampOf(path_) != written_) {
    if (auto read = sys::readFile(path_)) text = std::move(*read);
    removeStaleTemps(path_);
  }
  if (text) {
    // What another run saved is the base; an unreadable file gives way to this run's view.
    if (auto onDisk = decodeEntries(*text)) {
      merged = std::move(*onDisk);
      adoptLegacy(merged, scope_);
      for (const auto& [key, e] : Entries) merged.try_emplace(key, e);
      for (const auto& [key, at] : pending_) {
        auto mine = Entries.find(key);
        if (mine == Entries.end()) continue;
        auto theirs = merged.find(key);
        if (theirs != merged.end() && theirs->second != mine->second && newerThan(theirs->second, at)) continue;
        merged[key] = mine->second;
      }
    }
  }
  if (auto st = sys::writeFileViaTemp(path_, sys::baseName(path_) + ".tmp-", encode(merged), 0644); !st) return st;
  written_ = stampOf(path_);
  Entries = std::move(merged);
  pending_.clear();
  return {};
}

std::optional<State::DiskStamp> State::stampOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DiskStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string resolveStatePath(const core::Paths& paths) {
  std::string legacy = sys::joinPath({paths.dataDir, "conversations_import_state.json"});
  const char* key = std::getenv("NUVCLI_API_KEY");
  std::string scope = core::AccountScope(key == nullptr ? "" : key, core::ReadAccountID(paths.AccountFile()));
  if (scope.empty()) return legacy;
  std::string scoped = sys::joinPath({paths.dataDir, "conversations_import_state." + scope + ".json"});
  if (!sys::exists(scoped) && sys::exists(legacy)) std::rename(legacy.c_str(), scoped.c_str());
  return scoped;
}

std::string importStateScope(const frame::Deps& deps) {
  std::string accountID;
  std::string base;
  if (deps.Config) {
    base = deps.Config->apiBaseURL;
    if (deps.Config->paths) {
      auto acct = core::LoadAccount(deps.Config->paths->AccountFile());
      if (acct && *acct) accountID = (*acct)->accountId;
    }
  }
  return StateScope(base, accountID);
}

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
  if (st->AdoptedLegacyEntries > 0) {
    errOut << fmt::format(
        "note: adopted {} import-state entries written before per-account tracking; they now belong to the account "
        "you are logged in as \u2014 pass --force to re-import if any of them were another account's\n",
        st->AdoptedLegacyEntries);
  }
  return std::move(*st);
}

}  // namespace nuvemo::importer
