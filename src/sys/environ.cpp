#include "sys/environ.h"

#include <algorithm>

extern char** environ;

namespace nuvemo::sys {

namespace {

bool hasName(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

bool isOurSecret(std::string_view entry) {
  return std::ranges::any_of(kSecretEnvNames, [&](std::string_view name) { return hasName(entry, name); });
}

std::vector<std::string> currentEnviron() {
  std::vector<std::string> out;
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) {
    if (!isOurSecret(*e)) out.emplace_back(*e);
  }
  return out;
}

void setEnv(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // Every entry of the name goes, so no earlier or later duplicate can shadow the new value.
  std::erase_if(env, [&](const std::string& e) { return hasName(e, name); });
  env.push_back(std::string(name) + "=" + std::string(value));
}

std::optional<std::string> getEnv(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& e : env) {
    if (hasName(e, name)) found = e.substr(name.size() + 1);
  }
  return found;
}

}  // namespace nuvemo::sys
