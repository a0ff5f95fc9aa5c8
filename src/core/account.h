#pragma once
// The account record the family's login command keeps, and the account scope that keeps
// local state of different accounts apart.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace nuvemo::core {

struct Account {
  std::string accountId;
  std::string email;
  std::string apiKeyPrefix;
  std::vector<std::string> scopes;
  int64_t agentCount = 0;
  std::string refreshedAt;  // RFC 3339 text as stored; empty when absent
};

// The record in `path`; a missing file gives no account and no error.
base::Result<std::optional<Account>> LoadAccount(const std::string& path);
// The trimmed "accountId" of the file, or "" on any failure.
std::string ReadAccountID(const std::string& path);

// "key-" + 12 hex digits of SHA-256 of the trimmed key; else "acct-" + the sanitised id;
// else "".
std::string AccountScope(const std::string& apiKey, const std::string& accountID);
// Every character outside [A-Za-z0-9._-] becomes one "_" (per character, not per byte).
std::string sanitizeScope(const std::string& accountID);

}  // namespace nuvemo::core
