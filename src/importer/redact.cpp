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

// Whether some literal starts in the 16 bytes at `p` (its first three bytes, or for the
// token prefixes "nv" and the underscore after the third); `p` has 19 readable bytes.
bool blockMayHoldLiteral(const char* p) {
  using base::load16;
  base::Bytes16 b0 = load16(p), b1 = load16(p + 1), b2 = load16(p + 2), b3 = load16(p + 3);
  base::Bytes16 f0 = b0 | 0x20, f1 = b1 | 0x20, f2 = b2 | 0x20;
  auto hits = ((b0 == 's') & (b1 == 'k') & (b2 == '-')) | ((b0 == 'n') & (b1 == 'v') & (b3 == '_')) |
              ((b0 == 'g') & (b1 == 'h') & (b2 == 'p')) | ((b0 == 'A') & (b1 == 'K') & (b2 == 'I')) |
              ((f0 == 'b') & (f1 == 'e') & (f2 == 'a')) | ((b0 == 'X') & (b1 == '-') & (b2 == 'A')) |
              ((b0 == '-') & (b1 == '-') & (b2 == '-'));
  return base::anyLane(hits);
}

// The pattern whose literal starts at s[i], if any.
uint32_t literalAt(std::string_view s, size_t i) {
  switch (s[i]) {
    case 's': return startsWith(s, i, "sk-") ? 1u << kSk : 0;
    case 'n': return startsWith(s, i, "nvt_") ? 1u << kNvt : startsWith(s, i, "nvk_") ? 1u << kNvk : 0;
    case 'g': return startsWith(s, i, "ghp_") ? 1u << kGhp : 0;
    case 'A': return startsWith(s, i, "AKIA") ? 1u << kAkia : 0;
    case 'b':
    case 'B': return startsWithFold(s, i, "bearer") ? 1u << kBearer : 0;
    case 'X': return startsWith(s, i, "X-Amz-Signature=") ? 1u << kAmz : 0;
    case '-': return startsWith(s, i, "-----BEGIN ") ? 1u << kPem : 0;
    default: return 0;
  }
}

// One pass over the text: which patterns can match at all.
uint32_t possibleSecrets(std::string_view s) {
  constexpr uint32_t kAll = (1u << kSecretCount) - 1;
  constexpr size_t kBlock = 16, kReach = 19;
  uint32_t found = 0;
  for (size_t i = 0; i < s.size() && found != kAll;) {
    if (i + kReach <= s.size() && !blockMayHoldLiteral(s.data() + i)) {
      i += kBlock;
      continue;
    }
    for (size_t end = std::min(i + kBlock, s.size()); i < end; ++i) found |= literalAt(s, i);
  }
  return found;
}

}  // namespace

std::string Redact(std::string_view text) { return Redact(std::string(text)); }

std::string Redact(std::string&& text) {
  std::string out(std::move(text));
  uint32_t possible = possibleSecrets(out);
  if (possible == 0) return out;
  const auto& res = redactors();
  for (size_t k = 0; k < res.size(); ++k) {
    if (possible & (1u << k)) RE2::GlobalReplace(&out, *res[k], "[redacted]");
  }
  return out;
}

}  // namespace nuvemo::importer
