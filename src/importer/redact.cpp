#include "importer/redact.h"

#include <re2/re2.h>

#include <memory>
#include <vector>

namespace nuvemo::importer {

namespace {

// Compiled once and only read afterwards, so every scan worker shares them.
const std::vector<std::unique_ptr<RE2>>& redactors() {
  static const auto* list = [] {
    auto* v = new std::vector<std::unique_ptr<RE2>>();
    RE2::Options opts;
    opts.set_log_errors(false);
    for (const char* p : {
             R"(sk-[A-Za-z0-9_-]{16,})",
             R"(nvt_[A-Za-z0-9_-]{8,})",
             R"(nvk_[A-Za-z0-9_-]{8,})",
             R"(ghp_[A-Za-z0-9]{20,})",
             R"(AKIA[0-9A-Z]{16})",
             R"((?i)bearer\s+[A-Za-z0-9._=-]{10,})",
             R"(X-Amz-Signature=[A-Za-z0-9%]+)",
             R"((?s)-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
         }) {
      v->push_back(std::make_unique<RE2>(p, opts));
    }
    return v;
  }();
  return *list;
}

}  // namespace

std::string Redact(std::string_view text) {
  std::string out(text);
  for (const auto& re : redactors()) RE2::GlobalReplace(&out, *re, "[redacted]");
  return out;
}

}  // namespace nuvemo::importer
