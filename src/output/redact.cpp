#include "output/redact.h"

#include <re2/re2.h>

#include <fmt/format.h>

namespace nuvemo::output {

namespace {
const RE2& keyPattern() {
  static const RE2 re("(nvk_[A-Za-z0-9_\\-]{4})[A-Za-z0-9_\\-]{12,}");
  return re;
}
const RE2& tokenPattern() {
  static const RE2 re("(nvt_[A-Za-z0-9_\\-]{4})[A-Za-z0-9_\\-]{16,}");
  return re;
}
// scheme://userinfo@ — the user name may be a token by itself.
const RE2& urlUserPattern() {
  static const RE2 re("(?i)\\b([a-z][a-z0-9+.\\-]*://)[^/?#@\\s\"'<>\\\\]+@");
  return re;
}
// A secret-named query parameter; JSON output writes & as \u0026.
const RE2& querySecretPattern() {
  static const RE2 re(
      "(?i)((?:[?&;]|\\\\u0026)(?:api[_\\-]?key|key|token|access[_\\-]?token|auth|secret|password|passwd|sig|signature)"
      "=)"
      "[^&#\\s\"'<>\\\\]+");
  return re;
}
}  // namespace

std::string RedactLogBytes(std::string_view in) {
  std::string out(in);
  if (out.find("nvk_") != std::string::npos) RE2::GlobalReplace(&out, keyPattern(), "\\1_REDACTED");
  if (out.find("nvt_") != std::string::npos) RE2::GlobalReplace(&out, tokenPattern(), "\\1_REDACTED");
  if (out.find("://") != std::string::npos) {
    RE2::GlobalReplace(&out, urlUserPattern(), "\\1REDACTED@");
    RE2::GlobalReplace(&out, querySecretPattern(), "\\1REDACTED");
  }
  return out;
}

std::string EscapeControls(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(in[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(in[i + 1]));
      ++i;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string SafeServerText(std::string_view in) { return RedactLogBytes(EscapeControls(in)); }

}  // namespace nuvemo::output
