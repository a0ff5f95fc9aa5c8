#include "core/config.h"

#include <cstdlib>

#include "base/duration.h"
#include "base/strings.h"
#include "core/config_file.h"
#include "core/defaults.h"
#include "core/url.h"
#include "sys/files.h"

namespace nuvemo::core {

namespace {

using codec::Value;

// "NUVCLI_" + the key upper-cased with "." and "-" as "_".
std::string envName(std::string_view key) {
  return "NUVCLI_" + base::toUpper(base::replaceAll(base::replaceAll(key, ".", "_"), "-", "_"));
}

// An empty variable counts as unset.
const char* envOverride(std::string_view key) {
  const char* v = std::getenv(envName(key).c_str());
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A bad value set in the environment carries its variable, so it is not blamed on a file.
base::Error blameSource(std::string_view key, const base::Error& err) {
  const char* value = envOverride(key);
  if (value == nullptr) return err;
  return base::Error::withPayload(err.text(), ConfigFromEnv{envName(key), value}, &err);
}

// Environment over file over default.
class Settings {
 public:
  explicit Settings(Value file) : file_(std::move(file)) {}

  std::string string(std::string_view key, std::string_view fallback) const {
    if (const char* env = envOverride(key)) return env;
    if (const Value* v = findSetting(file_, key)) return settingString(v);
    return std::string(fallback);
  }

  std::vector<std::string> strings(std::string_view key) const {
    if (const char* env = envOverride(key)) return base::fields(env);
    return settingStrings(findSetting(file_, key));
  }

 private:
  Value file_;
};

// go-playground/validator's "url" rule.
bool isURL(std::string_view value) {
  std::string s = base::toLower(value);
  if (s.empty()) return false;
  if (base::startsWith(s, "file:/") && parseURL(s)) return true;
  auto u = parseURL(s);
  if (!u || u->scheme.empty()) return false;
  if (u->scheme == "file") return !(u->path.empty() || u->path == "/");
  return !(u->host.empty() && u->fragment.empty() && u->opaque.empty());
}

base::Error validationError(std::string_view tag) {
  return base::Error("Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on the '" +
                     std::string(tag) + "' tag");
}

}  // namespace

base::Result<Config> LoadConfig(const std::string& configPath) {
  auto paths = DefaultPaths();
  if (!paths) return base::fail(base::Error::wrap("resolve paths", paths.error()));
  std::string file = configPath.empty() ? paths->ConfigFile() : configPath;
  auto tree = readConfigTree(file);
  if (!tree) return base::fail(base::Error::wrap("read config " + file, tree.error()));
  Settings settings(tree->value_or(Value(codec::Object{})));

  Config cfg;
  std::string rawTimeout = settings.string("timeout", "60s");
  auto timeout = base::parseDuration(rawTimeout);
  if (!timeout) {
    return base::fail(
        blameSource("timeout", base::Error::wrap("invalid timeout " + base::goQuote(rawTimeout), timeout.error())));
  }
  cfg.timeout = *timeout;
  cfg.apiBaseURL = std::string(base::trimSpace(settings.string("api_base_url", kDefaultAPIBaseURL)));
  cfg.skill.hubBaseURL = std::string(base::trimSpace(settings.string("skill.hub_base_url", kDefaultSkillHubURL)));
  cfg.skill.agents = settings.strings("skill.agents");
  cfg.skill.loginPrompt = settings.string("skill.login_prompt", "pending");
  cfg.paths = std::make_shared<Paths>(*paths);
  if (auto st = cfg.Validate(); !st) return base::fail(blameSource("api_base_url", st.error()));
  return cfg;
}

base::Status Config::Validate() const {
  if (apiBaseURL.empty()) return base::fail(base::Error::wrap("invalid config", validationError("required")));
  if (!isURL(apiBaseURL)) return base::fail(base::Error::wrap("invalid config", validationError("url")));
  auto u = parseURL(apiBaseURL);
  if (!u) return base::fail(base::Error::wrap("invalid api_base_url " + base::goQuote(apiBaseURL), u.error()));
  if (u->scheme != "http" && u->scheme != "https") {
    return base::fail("invalid api_base_url scheme " + base::goQuote(u->scheme) + " (want http or https)");
  }
  if (u->host.empty()) return base::fail("invalid api_base_url " + base::goQuote(apiBaseURL) + ": missing host");
  return {};
}

base::Status Config::EnsureDirs() const {
  if (!paths) return base::fail("config paths are not resolved");
  for (const std::string* dir : {&paths->configDir, &paths->dataDir, &paths->cacheDir}) {
    if (auto st = sys::mkdirAll(*dir, 0700); !st) return base::fail(base::Error::wrap("mkdir " + *dir, st.error()));
  }
  return {};
}

std::string Config::ConfigPath() const { return paths ? paths->ConfigFile() : std::string(); }

}  // namespace nuvemo::core
