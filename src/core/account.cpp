#include "core/account.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>

#include "base/strings.h"
#include "codec/json.h"
#include "sys/files.h"

namespace nuvemo::core {

namespace {

using codec::Value;

// The value of `key` in a JSON object, matched as Go's decoder does: exact name first,
// then ignoring case.
const Value* field(const Value& obj, std::string_view key) {
  if (const Value* v = obj.find(key)) return v;
  std::string lower = base::toLower(key);
  for (const auto& [k, v] : obj.asObject()) {
    if (base::toLower(k) == lower) return &v;
  }
  return nullptr;
}

base::Error typeError(const Value& v, std::string_view key, std::string_view goType) {
  return base::Error("json: cannot unmarshal " + v.typeName() + " into Go struct field Account." + std::string(key) +
                     " of type " + std::string(goType));
}

base::Status readString(const Value& obj, std::string_view key, std::string& out) {
  const Value* v = field(obj, key);
  if (v == nullptr || v->isNull()) return {};
  if (!v->isString()) return base::fail(typeError(*v, key, "string"));
  out = v->asString();
  return {};
}

// A JSON number that fits Go's int.
std::optional<int64_t> integer(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return v.asInt();
    case Value::Kind::Uint:
      if (v.asUint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.asUint());
      return std::nullopt;
    case Value::Kind::Number: {
      const std::string& t = v.asNumberText().text;
      int64_t n = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && p == t.data() + t.size()) return n;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

base::Result<std::optional<Account>> LoadAccount(const std::string& path) {
  auto text = sys::readFile(path, sys::kMaxSmallFileBytes);
  if (!text) {
    if (text.error().is(base::kNotExist)) return std::optional<Account>();
    return base::fail(text.error());
  }
  auto doc = codec::parseJSON(*text);
  if (!doc) return base::fail(doc.error());
  Account a;
  if (doc->isNull()) return std::optional<Account>(a);
  if (!doc->isObject()) {
    return base::fail("json: cannot unmarshal " + doc->typeName() + " into Go value of type auth.Account");
  }
  for (auto [key, out] : {std::pair{"accountId", &a.accountId}, std::pair{"email", &a.email},
                          std::pair{"apiKeyPrefix", &a.apiKeyPrefix}, std::pair{"refreshedAt", &a.refreshedAt}}) {
    if (auto st = readString(*doc, key, *out); !st) return base::fail(st.error());
  }
  if (const Value* scopes = field(*doc, "scopes"); scopes != nullptr && !scopes->isNull()) {
    if (!scopes->isArray()) return base::fail(typeError(*scopes, "scopes", "[]string"));
    for (const auto& s : scopes->asArray()) {
      if (!s.isString()) return base::fail(typeError(s, "scopes", "string"));
      a.scopes.push_back(s.asString());
    }
  }
  if (const Value* count = field(*doc, "agentCount"); count != nullptr && !count->isNull()) {
    auto n = integer(*count);
    if (n) {
      a.agentCount = *n;
    } else {
      return base::fail(typeError(*count, "agentCount", "int"));
    }
  }
  return std::optional<Account>(std::move(a));
}

std::string ReadAccountID(const std::string& path) {
  auto text = sys::readFile(path, sys::kMaxSmallFileBytes);
  if (!text) return "";
  auto doc = codec::parseJSON(*text);
  if (!doc || !doc->isObject()) return "";
  std::string id;
  if (!readString(*doc, "accountId", id)) return "";
  return std::string(base::trimSpace(id));
}

std::string sanitizeScope(const std::string& accountID) {
  std::string in = std::string(base::trimSpace(accountID));
  std::string out;
  for (size_t i = 0; i < in.size();) {
    auto r = base::decodeRune(in, i);
    char32_t c = r.valid ? r.cp : 0xFFFD;
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
    i += r.width;
  }
  return out;
}

std::string AccountScope(const std::string& apiKey, const std::string& accountID) {
  std::string key = std::string(base::trimSpace(apiKey));
  if (!key.empty()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
    std::string hex = base::hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
    return "key-" + hex.substr(0, 12);
  }
  std::string id = sanitizeScope(accountID);
  return id.empty() ? "" : "acct-" + id;
}

}  // namespace nuvemo::core
