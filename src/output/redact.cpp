#include "output/redact.h"

#include <re2/re2.h>

namespace nuvemo::output {

namespace {
const RE2& keyPattern() {
  static const RE2 re("(nvk_[A-Za-z0-9_\\-]{4})[A-Za-z0-9_\\-]{16,}");
  return re;
}
const RE2& tokenPattern() {
  static const RE2 re("(nvt_[A-Za-z0-9_\\-]{4})[A-Za-z0-9_\\-]{16,}");
  return re;
}
}  // namespace

std::string RedactLogBytes(std::string_view in) {
  std::string out(in);
  if (out.find("nvk_") != std::string::npos) RE2::GlobalReplace(&out, keyPattern(), "\\1_REDACTED");
  if (out.find("nvt_") != std::string::npos) RE2::GlobalReplace(&out, tokenPattern(), "\\1_REDACTED");
  return out;
}

}  // namespace nuvemo::output
