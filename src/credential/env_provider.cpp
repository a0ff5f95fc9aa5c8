#include "credential/env_provider.h"

#include <cstdlib>

#include "base/strings.h"

namespace nuvemo::credential {

namespace {

// "nvk_" then at least 16 of [A-Za-z0-9_-].
bool looksLikeAPIKey(std::string_view v) {
  if (!base::startsWith(v, "nvk_")) return false;
  std::string_view rest = v.substr(4);
  if (rest.size() < 16) return false;
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string envAPIKey() {
  const char* v = std::getenv("NUVCLI_API_KEY");
  return v != nullptr ? std::string(base::trimSpace(v)) : std::string();
}

}  // namespace

bool EnvIsSet() { return !envAPIKey().empty(); }

base::Result<std::string> EnvProvider::Get(const base::Context&, const Key& key) {
  if (key.ns != kNamespace || key.name != kAPIKeyName) return base::fail(base::Error::fromTag(ErrNotFound));
  std::string v = envAPIKey();
  if (v.empty()) return base::fail(base::Error::fromTag(ErrNotFound));
  if (!looksLikeAPIKey(v)) {
    return base::fail("NUVCLI_API_KEY does not look like an nvk_ value (got " + std::to_string(v.size()) +
                      " chars); unset or replace it");
  }
  return v;
}

base::Status EnvProvider::Set(const base::Context&, const Key&, const std::string&) {
  return base::fail(base::Error::fromTag(ErrReadOnly));
}

base::Status EnvProvider::Delete(const base::Context&, const Key&) {
  return base::fail(base::Error::fromTag(ErrReadOnly));
}

}  // namespace nuvemo::credential
