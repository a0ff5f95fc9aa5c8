#include "plugin/agenttoken/resolve.h"

#include <fmt/format.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "base/strings.h"
#include "codec/json.h"
#include "plugin/agenttoken/toml_token.h"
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

// `dir` when the variable is set, else home joined with the rest.
base::Result<std::string> dirFrom(std::initializer_list<const char*> vars, std::initializer_list<std::string_view> homeRel) {
  for (const char* var : vars) {
    if (std::string v = envOr(var); !v.empty()) return v;
  }
  auto home = sys::homeDir();
  if (!home) return base::fail(home.error());
  std::vector<std::string> parts{*home};
  parts.insert(parts.end(), homeRel.begin(), homeRel.end());
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out = sys::joinPath({out, parts[i]});
  return out;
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
  return JsonRule{kind,
                  {"mcpServers", "nuvemo-memory"},
                  {"env", "NUVEMO_AGENT_TOKEN"},
                  [label](const std::string& p) { return label + " config " + p + " has no mcpServers[\"nuvemo-memory\"] entry"; },
                  [](const std::string& p) {
                    return "NUVEMO_AGENT_TOKEN is empty in mcpServers[\"nuvemo-memory\"].env of " + p;
                  }};
}

base::Result<std::string> claudeDesktop() {
  std::string dir = envOr("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR");
  std::string path;
  if (!dir.empty()) {
    path = sys::joinPath({dir, "claude_desktop_config.json"});
  } else {
    auto home = sys::homeDir();
    if (!home) return base::fail(home.error());
    path = sys::joinPath({*home, "Library", "Application Support", "Claude", "claude_desktop_config.json"});
  }
  return fromJSON(path, mcpRule("claude desktop"));
}

base::Result<std::string> workBuddy() {
  auto dir = dirFrom({"NUVCLI_WORKBUDDY_CONFIG_DIR"}, {".workbuddy"});
  if (!dir) return base::fail(dir.error());
  return fromJSON(sys::joinPath({*dir, "mcp.json"}), mcpRule("workbuddy"));
}

base::Result<std::string> openClaw() {
  std::string path;
  if (std::string dir = envOr("OPENCLAW_CONFIG_DIR"); !dir.empty()) {
    path = sys::joinPath({dir, "openclaw.json"});
  } else {
    auto home = sys::homeDir();
    if (!home) return base::fail(home.error());
    path = sys::joinPath({*home, ".openclaw", "openclaw.json"});
  }
  const std::string entry = "@nuvemo/openclaw";
  JsonRule rule{"openclaw",
                {"plugins", "entries", entry},
                {"config", "agentToken"},
                [entry](const std::string& p) { return "openclaw config " + p + " has no plugins.entries[" + quoted(entry) + "]"; },
                [entry](const std::string& p) {
                  return "agentToken is empty in plugins.entries[" + quoted(entry) + "].config of " + p;
                }};
  return fromJSON(path, rule);
}

base::Result<std::string> tansy() {
  auto dir = dirFrom({"NUVCLI_TANSY_CONFIG_DIR"}, {".tansy"});
  if (!dir) return base::fail(dir.error());
  const std::string entry = "nuvemo-memory";
  JsonRule rule{"tansy",
                {"plugins", "config", entry},
                {"agent_token"},
                [entry](const std::string& p) { return "tansy config " + p + " has no plugins.config[" + quoted(entry) + "]"; },
                [entry](const std::string& p) {
                  return "agent_token is empty in plugins.config[" + quoted(entry) + "] of " + p;
                }};
  return fromJSON(sys::joinPath({*dir, "config.json"}), rule);
}

base::Result<std::string> codex() {
  auto dir = dirFrom({"NUVCLI_CODEX_CONFIG_DIR", "CODEX_HOME"}, {".codex"});
  if (!dir) return base::fail(dir.error());
  std::string path = sys::joinPath({*dir, "config.toml"});
  auto data = sys::readFile(path);
  if (!data) return base::fail(Error::wrap("read codex config " + path, data.error()));
  auto found = codexTokenFromTOML(*data);
  if (!found) return base::fail(Error::wrap("parse codex config " + path, found.error()));
  if (!found->hasEntry) return base::fail("codex config " + path + " has no [mcp_servers.nuvemo] entry");
  std::string token(base::trimSpace(found->token));
  if (token.empty()) return base::fail("NUVEMO_AGENT_TOKEN is empty in [mcp_servers.nuvemo.env] of " + path);
  return token;
}

}  // namespace

bool Supported(const std::string& platform) {
  static const char* const kSupported[] = {"claude-code", "claude-desktop", "codex",  "hermes",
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
  if (platform == "claude-code") {
    std::string dir = envOr("CLAUDE_CONFIG_DIR");
    if (dir.empty()) {
      auto home = sys::homeDir();
      if (!home) return base::fail(home.error());
      dir = *home + "/.claude";
    }
    return readTokenFromEnvFile(dir + "/nuvemo.env");
  }
  if (platform == "kimicode") {
    auto dir = dirFrom({"KIMI_CODE_HOME"}, {".kimi-code"});
    if (!dir) return base::fail(dir.error());
    return readTokenFromEnvFile(sys::joinPath({*dir, "nuvemo.env"}));
  }
  if (platform == "hermes") {
    auto home = sys::homeDir();
    if (!home) return base::fail(home.error());
    return readTokenFromEnvFile(*home + "/.hermes/nuvemo.env");
  }
  return base::fail("platform " + platform + " has no agent token");
}

}  // namespace nuvemo::plugin::agenttoken
