#include "plugin/agenttoken/resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "codec/json.h"
#include "core/hermes_home.h"
#include "plugin/agenttoken/toml_token.h"
#include "plugin/hosts/claude_code.h"
#include "plugin/hosts/claude_desktop.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/kimicode.h"
#include "plugin/hosts/openclaw.h"
#include "plugin/toolkit/env_file.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin::agenttoken {

using base::Error;
using codec::Value;

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

base::Result<std::string> homeJoin(std::initializer_list<std::string_view> rel) {
  auto home = sys::homeDir();
  if (!home) return base::fail(home.error());
  std::string out = *home;
  for (auto part : rel) out = sys::joinPath({out, part});
  return out;
}

// The first variable that is set, else home joined with the rest.
base::Result<std::string> dirFrom(std::initializer_list<const char*> vars,
                                  std::initializer_list<std::string_view> homeRel) {
  for (const char* var : vars) {
    if (std::string v = envOr(var); !v.empty()) return v;
  }
  return homeJoin(homeRel);
}

// Tries each place in order and returns the first token found. A place whose path cannot
// be worked out is passed over; when none yields a token, the error of the first place
// whose file exists tells what is wrong with it, else that of the first place.
base::Result<std::string> firstToken(const std::vector<base::Result<std::string>>& places,
                                     const std::function<base::Result<std::string>(const std::string&)>& read) {
  std::vector<std::string> tried;
  std::optional<Error> first, existing;
  for (const auto& place : places) {
    if (!place) {
      if (!first) first = place.error();
      continue;
    }
    if (std::find(tried.begin(), tried.end(), *place) != tried.end()) continue;
    tried.push_back(*place);
    auto token = read(*place);
    if (token) return token;
    if (!first) first = token.error();
    if (!existing && sys::exists(*place)) existing = token.error();
  }
  return base::fail(existing ? *existing : *first);
}

base::Result<std::string> inDir(const base::Result<std::string>& dir, std::string_view file) {
  if (!dir) return base::fail(dir.error());
  return sys::joinPath({*dir, file});
}

struct JsonRule {
  const char* kind;
  std::vector<std::string> entryPath;  // ends with the entry's own key
  std::vector<std::string> tokenPath;  // inside the entry
  std::function<std::string(const std::string&)> missing;
  std::function<std::string(const std::string&)> empty;
};

std::string quoted(const std::string& s) { return base::goQuote(s); }

base::Result<std::string> fromJSON(const std::string& path, const JsonRule& rule) {
  auto data = sys::readFile(path);
  if (!data) return base::fail(Error::wrap(fmt::format("read {} config {}", rule.kind, path), data.error()));
  auto doc = codec::parseJSON(*data);
  auto parseErr = [&](const Error& cause) {
    return base::fail(Error::wrap(fmt::format("parse {} config {}", rule.kind, path), cause));
  };
  if (!doc) return parseErr(doc.error());
  // Steps that hold the wrong JSON type fail the way a typed decoder would.
  auto step = [&](const Value* cur, const std::string& key) -> base::Result<const Value*> {
    if (cur == nullptr || cur->isNull()) return nullptr;
    if (!cur->isObject()) {
      return base::fail(Error("json: cannot unmarshal " + cur->typeName() + " into an object at " + quoted(key)));
    }
    const Value* next = cur->find(key);
    return next != nullptr && next->isNull() ? nullptr : next;
  };
  const Value* cur = &*doc;
  for (const auto& key : rule.entryPath) {
    auto next = step(cur, key);
    if (!next) return parseErr(next.error());
    cur = *next;
    if (cur == nullptr) return base::fail(rule.missing(path));
  }
  for (const auto& key : rule.tokenPath) {
    auto next = step(cur, key);
    if (!next) return parseErr(next.error());
    cur = *next;
  }
  if (cur != nullptr && !cur->isString()) {
    return parseErr(Error("json: cannot unmarshal " + cur->typeName() + " into a string"));
  }
  std::string token = cur == nullptr ? "" : std::string(base::trimSpace(cur->asString()));
  if (token.empty()) return base::fail(rule.empty(path));
  return token;
}

JsonRule mcpRule(const char* kind) {
  std::string label = kind;
  return JsonRule{
      kind,
      {"mcpServers", "nuvemo-memory"},
      {"env", "NUVEMO_AGENT_TOKEN"},
      [label](const std::string& p) { return label + " config " + p + " has no mcpServers[\"nuvemo-memory\"] entry"; },
      [](const std::string& p) { return "NUVEMO_AGENT_TOKEN is empty in mcpServers[\"nuvemo-memory\"].env of " + p; }};
}

// The fixed place: the override, else the macOS location on every system.
base::Result<std::string> claudeDesktopFixedPath() {
  if (std::string dir = envOr("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR"); !dir.empty()) {
    return sys::joinPath({dir, "claude_desktop_config.json"});
  }
  return homeJoin({"Library", "Application Support", "Claude", "claude_desktop_config.json"});
}

base::Result<std::string> claudeDesktop() {
  return firstToken({claudeDesktopConfigPath(), claudeDesktopFixedPath()},
                    [](const std::string& path) { return fromJSON(path, mcpRule("claude desktop")); });
}

base::Result<std::string> workBuddy() {
  auto dir = dirFrom({"NUVCLI_WORKBUDDY_CONFIG_DIR"}, {".workbuddy"});
  if (!dir) return base::fail(dir.error());
  return fromJSON(sys::joinPath({*dir, "mcp.json"}), mcpRule("workbuddy"));
}

base::Result<std::string> openClaw() {
  const std::string entry = "@nuvemo/openclaw";
  JsonRule rule{"openclaw",
                {"plugins", "entries", entry},
                {"config", "agentToken"},
                [entry](const std::string& p) {
                  return "openclaw config " + p + " has no plugins.entries[" + quoted(entry) + "]";
                },
                [entry](const std::string& p) {
                  return "agentToken is empty in plugins.entries[" + quoted(entry) + "].config of " + p;
                }};
  return firstToken({OpenClawConfigPath(), inDir(dirFrom({"OPENCLAW_CONFIG_DIR"}, {".openclaw"}), "openclaw.json")},
                    [&rule](const std::string& path) { return fromJSON(path, rule); });
}

base::Result<std::string> tansy() {
  auto dir = dirFrom({"NUVCLI_TANSY_CONFIG_DIR"}, {".tansy"});
  if (!dir) return base::fail(dir.error());
  const std::string entry = "nuvemo-memory";
  JsonRule rule{
      "tansy",
      {"plugins", "config", entry},
      {"agent_token"},
      [entry](const std::string& p) { return "tansy config " + p + " has no plugins.config[" + quoted(entry) + "]"; },
      [entry](const std::string& p) {
        return "agent_token is empty in plugins.config[" + quoted(entry) + "] of " + p;
      }};
  return fromJSON(sys::joinPath({*dir, "config.json"}), rule);
}

base::Result<std::string> codexFrom(const std::string& path) {
  auto data = sys::readFile(path);
  if (!data) return base::fail(Error::wrap("read codex config " + path, data.error()));
  auto found = codexTokenFromTOML(*data);
  if (!found) return base::fail(Error::wrap("parse codex config " + path, found.error()));
  if (!found->hasEntry) return base::fail("codex config " + path + " has no [mcp_servers.nuvemo] entry");
  std::string token(base::trimSpace(found->token));
  if (token.empty()) return base::fail("NUVEMO_AGENT_TOKEN is empty in [mcp_servers.nuvemo.env] of " + path);
  return token;
}

base::Result<std::string> codex() {
  return firstToken(
      {codexConfigPath(), inDir(dirFrom({"NUVCLI_CODEX_CONFIG_DIR", "CODEX_HOME"}, {".codex"}), "config.toml")},
      codexFrom);
}

base::Result<std::string> fromEnvFile(const std::string& path) { return readTokenFromEnvFile(path); }

// The Claude Code integration writes ~/.claude/nuvemo.env whatever CLAUDE_CONFIG_DIR says.
base::Result<std::string> claudeCode() {
  auto fixed = dirFrom({"CLAUDE_CONFIG_DIR"}, {".claude"});
  if (fixed) *fixed += "/nuvemo.env";
  return firstToken({claudeCodeEnvPath(), fixed}, fromEnvFile);
}

base::Result<std::string> kimicode() {
  return firstToken({kimicodeEnvPath(), inDir(dirFrom({"KIMI_CODE_HOME"}, {".kimi-code"}), "nuvemo.env")}, fromEnvFile);
}

base::Result<std::string> hermes() {
  return firstToken({inDir(core::HermesHome(), "nuvemo.env"), homeJoin({".hermes", "nuvemo.env"})}, fromEnvFile);
}

}  // namespace

bool Supported(const std::string& platform) {
  static const char* const kSupported[] = {"claude-code", "claude-desktop", "codex", "hermes",
                                           "kimicode",    "openclaw",       "tansy", "workbuddy"};
  for (const char* p : kSupported) {
    if (platform == p) return true;
  }
  return false;
}

base::Result<std::string> Resolve(const std::string& platform) {
  if (platform == "claude-desktop") return claudeDesktop();
  if (platform == "workbuddy") return workBuddy();
  if (platform == "openclaw") return openClaw();
  if (platform == "tansy") return tansy();
  if (platform == "codex") return codex();
  if (platform == "claude-code") return claudeCode();
  if (platform == "kimicode") return kimicode();
  if (platform == "hermes") return hermes();
  return base::fail("platform " + platform + " has no agent token");
}

}  // namespace nuvemo::plugin::agenttoken
