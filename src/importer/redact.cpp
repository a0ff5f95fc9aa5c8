#include "importer/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes16.h"

namespace nuvemo::importer {

namespace {

// Each secret pattern, in the order they apply, and the literal every match of it contains.
// None of the literals can arise from "[redacted]" next to other text, so a literal missing
// from the input is missing after every earlier replacement too: the pattern can be skipped.
enum Secret : uint8_t { kSk, kNvt, kNvk, kGhp, kAkia, kBearer, kAmz, kPem, kSecretCount };

constexpr std::array<const char*, kSecretCount> kPatterns = {
    R"(sk-[A-Za-z0-9_-]{16,})",
    R"(nvt_[A-Za-z0-9_-]{8,})",
    R"(nvk_[A-Za-z0-9_-]{8,})",
    R"(ghp_[A-Za-z0-9]{20,})",
    R"(AKIA[0-9A-Z]{16})",
    R"((?i)bearer\s+[A-Za-z0-9._=-]{10,})",
    R"(X-Amz-Signature=[A-Za-z0-9%]+)",
    R"((?s)-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
};

// Compiled once and only read afterwards, so every scan worker shares them.
const std::vector<std::unique_ptr<RE2>>& redactors() {
  static const auto* list = [] {
    auto* v = new std::vector<std::unique_ptr<RE2>>();
    RE2::Options opts;
    opts.set_log_errors(false);
    for (const char* p : kPatterns) v->push_back(std::make_unique<RE2>(p, opts));
    return v;
  }();
  return *list;
}

bool startsWith(std::string_view s, size_t at, std::string_view lit) { return s.substr(at, lit.size()) == lit; }

bool startsWithFold(std::string_view s, size_t at, std::string_view lowerLit) {
  if (s.size() - at < lowerLit.size()) return false;
  for (size_t k = 0; k < lowerLit.size(); ++k) {
    if ((s[at + k] | 0x20) != lowerLit[k]) return false;
  }
  return true;
}

// Bytes at which one of the literals can be recognised.
constexpr auto kAnchor = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'_', '-', 'K', 'X', 'b', 'B'}) t[c] = true;
  return t;
}();

// Whether a 16-byte block holds an anchor byte.
bool blockHasAnchor(const char* p) {
  base::Bytes16 b = base::load16(p);
  return base::anyLane((b == '_') | (b == '-') | (b == 'K') | (b == 'X') | ((b | 0x20) == 'b'));
}

// Records which pattern's literal is recognisable at the anchor byte s[i].
uint32_t secretAt(std::string_view s, size_t i) {
  switch (s[i]) {
    case '_':
      if (i >= 3) {
        std::string_view prev = s.substr(i - 3, 3);
        if (prev == "nvt") return 1u << kNvt;
        if (prev == "nvk") return 1u << kNvk;
        if (prev == "ghp") return 1u << kGhp;
      }
      return 0;
    case '-':
      return (i >= 2 && s[i - 2] == 's' && s[i - 1] == 'k' ? 1u << kSk : 0) |
             (startsWith(s, i, "-----BEGIN ") ? 1u << kPem : 0);
    case 'K': return i >= 1 && s[i - 1] == 'A' && startsWith(s, i, "KIA") ? 1u << kAkia : 0;
    case 'X': return startsWith(s, i, "X-Amz-Signature=") ? 1u << kAmz : 0;
    default: return startsWithFold(s, i, "bearer") ? 1u << kBearer : 0;  // 'b' or 'B'
  }
}

// One pass over the text: which patterns can match at all.
uint32_t possibleSecrets(std::string_view s) {
  constexpr uint32_t kAll = (1u << kSecretCount) - 1;
  uint32_t found = 0;
  for (size_t i = 0; i < s.size() && found != kAll;) {
    if (i + 16 <= s.size() && !blockHasAnchor(s.data() + i)) {
      i += 16;
      continue;
    }
    for (size_t end = std::min(i + 16, s.size()); i < end; ++i) {
      if (kAnchor[static_cast<unsigned char>(s[i])]) found |= secretAt(s, i);
    }
  }
  return found;
}

}  // namespace

std::string Redact(std::string_view text) {
  std::string out(text);
  uint32_t possible = possibleSecrets(text);
  if (possible == 0) return out;
  const auto& res = redactors();
  for (size_t k = 0; k < res.size(); ++k) {
    if (possible & (1u << k)) RE2::GlobalReplace(&out, *res[k], "[redacted]");
  }
  return out;
}

}  // namespace nuvemo::importer
