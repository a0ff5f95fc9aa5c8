// Cursor, Devin, OpenCode and OpenClaw installed by the built executable into a sandbox
// home that already holds the user's own settings, against the dev backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/strings.h"
#include "helper_e2e.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin {
namespace {

using codec::Value;
using nuvemo::testing::fileMode;
using nuvemo::testing::RunResult;

// Runs `plugin install` and `plugin list` as child processes and judges them from outside: by exit
// code, JSON output, the files left in the sandbox home and the agents registered at the backend.
// Settings are written before the install, since the checks look for what was kept or replaced in
// them. The install's JSON output ties things together, as its path, agent id and token prefix for
// each host are compared with the files and with the later listing. The other tests cover settings
// that no host can accept and, on request, the hosts' own validators.
struct JSONHostsE2E : testutil::HelperE2E {
  Value file(const std::string& rel) { return testutil::parsedFile(path(rel)); }

  // The user's own settings of all four hosts, each with something of an older install.
  void seedUserSettings() {
    writeFile(path(".cursor/mcp.json"), R"({"mcpServers":{"github":{"command":"gh-mcp","args":["--stdio"]}}})");
    // The managed entry is pinned to 0.9.0 and stands after the user's hook. The install must
    // replace it, leaving one managed entry and audit.sh at the front.
    writeFile(
        path(".cursor/hooks.json"),
        R"({"version":1,"hooks":{"stop":[{"command":"./audit.sh"},{"command":"npx -y @nuvemo/cursor@0.9.0 hook stop"}]}})");
    // An empty object beside mcp_config.json. The install reports mcp_config.json, not this file,
    // as Devin's config path.
    writeFile(path(".config/devin/config.json"), "{}");
    writeFile(path(".config/devin/mcp_config.json"), R"({"mcpServers":{"files":{"command":"fs-mcp"}}})");
    // The managed entry uses the other package name and comes first, so lint.sh can only become
    // the first element if that entry is really dropped.
    writeFile(path(".codeium/windsurf/hooks.json"),
              R"({"hooks":{"post_read_code":[{"command":"npx -y @nuvemo/windsurf@latest hook post_read_code"},)"
              R"({"command":"./lint.sh","show_output":true}]}})");
    writeFile(
        path(".config/opencode/opencode.json"),
        R"({"$schema":"https://opencode.ai/config.json","theme":"opencode","mcp":{"docs":{"type":"remote","url":"https://docs.test/mcp"}}})");
    // The two slots are treated differently: contextEngine is taken over from "legacy", while
    // memory keeps "memory-core".
    writeFile(
        path(".openclaw/openclaw.json"),
        R"({"gateway":{"mode":"local"},"plugins":{"allow":["memory-core"],"entries":{"memory-core":{"enabled":true}},)"
        R"("slots":{"memory":"memory-core","contextEngine":"legacy"}}})");
  }
};

// Every event of a hook list holds exactly one entry whose command names `package`.
void expectOneManagedPerEvent(const Value& hooks, const std::string& package, size_t events) {
  // Counts all events in the map, the user's included, so the expected number fits only files
  // whose user hooks sit on events the integration also uses, as the seeded ones do.
  size_t seen = 0;
  for (const auto& [event, list] : hooks.asObject()) {
    size_t managed = 0;
    for (const auto& e : list.asArray()) managed += e.getString("command").find(package) != std::string::npos;
    EXPECT_EQ(managed, 1u) << event;
    EXPECT_NE(list.asArray().back().getString("command").find(package), std::string::npos) << event << ": ours is last";
    ++seen;
  }
  EXPECT_EQ(seen, events);
}

TEST_F(JSONHostsE2E, InstallFourHostsOverUserSettingsThenList) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  seedUserSettings();
  // A child process has nobody to answer questions, hence --no-prompt. The JSON format lets the
  // test parse standard output.
  auto r = run({"plugin", "install", "cursor", "devin", "opencode", "openclaw", "--no-prompt", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto out = json(r);
  EXPECT_EQ(codec::writeJSON(*out.find("meta")), R"({"count":4})");
  const auto& installed = out.find("data")->find("installed")->asArray();
  ASSERT_EQ(installed.size(), 4u);
  // Keyed by host so that the checks below don't depend on the order of the output. A host missing
  // from it would get an empty Value here and fail its configPath check.
  std::map<std::string, Value> byHost;
  for (const auto& e : installed) byHost[e.getString("platform")] = e;
  EXPECT_EQ(byHost["cursor"].getString("configPath"), path(".cursor/mcp.json"));
  EXPECT_EQ(byHost["devin"].getString("configPath"), path(".config/devin/mcp_config.json"));
  EXPECT_EQ(byHost["opencode"].getString("configPath"), path(".config/opencode/opencode.json"));
  EXPECT_EQ(byHost["openclaw"].getString("configPath"), path(".openclaw/openclaw.json"));
  auto platforms = registered();
  // Sorted because the order of registration isn't under test.
  std::sort(platforms.begin(), platforms.end());
  EXPECT_EQ(platforms, (std::vector<std::string>{"cursor", "devin", "openclaw", "opencode"}));

  // Takes the token found in a host's file. rfind with position 0 can only match at the start, so
  // the first check means "begins with the printed prefix"; the second searches the install's
  // whole standard output for the full token.
  auto tokenOf = [&](const std::string& host, const std::string& token) {
    EXPECT_EQ(token.rfind(byHost[host].getString("tokenPrefix"), 0), 0u) << host;
    EXPECT_EQ(r.out.find(token), std::string::npos) << host << ": the token never reaches the output";
  };

  // Cursor: the user's server and hook stay, the older managed hook is replaced.
  auto cursor = file(".cursor/mcp.json");
  EXPECT_EQ(cursor.find("mcpServers")->find("github")->getString("command"), "gh-mcp");
  tokenOf("cursor", cursor.find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_TOKEN"));
  auto cursorHooks = file(".cursor/hooks.json");
  // The four are postToolUse, preCompact, sessionStart and stop. Only stop was in the seeded file.
  expectOneManagedPerEvent(*cursorHooks.find("hooks"), "@nuvemo/cursor", 4);
  EXPECT_EQ(cursorHooks.find("hooks")->find("stop")->asArray().front().getString("command"), "./audit.sh");
  EXPECT_EQ(fileMode(path(".cursor/nuvemo.env")), 0600);
  // The newlines on both sides make this match a complete line, so a longer id that merely starts
  // with the same characters would not pass.
  EXPECT_NE(
      readFile(path(".cursor/nuvemo.env")).find("\nNUVEMO_AGENT_ID=" + byHost["cursor"].getString("agentId") + "\n"),
      std::string::npos);

  // Devin: settings and env file in ~/.config/devin, hooks in ~/.codeium/windsurf.
  auto devin = file(".config/devin/mcp_config.json");
  EXPECT_EQ(devin.find("mcpServers")->find("files")->getString("command"), "fs-mcp");
  tokenOf("devin", devin.find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_TOKEN"));
  auto devinHooks = file(".codeium/windsurf/hooks.json");
  expectOneManagedPerEvent(*devinHooks.find("hooks"), "@nuvemo/devin", 5);
  EXPECT_EQ(devinHooks.find("hooks")->find("post_read_code")->asArray().front().getString("command"), "./lint.sh");
  // Searches the raw text, so the old package name may not survive anywhere in the file, not just
  // in post_read_code.
  EXPECT_EQ(readFile(path(".codeium/windsurf/hooks.json")).find("@nuvemo/windsurf"), std::string::npos);
  EXPECT_TRUE(fs::exists(path(".config/devin/nuvemo.env")));

  // OpenCode and OpenClaw keep every key of the user's.
  auto opencode = file(".config/opencode/opencode.json");
  EXPECT_EQ(opencode.getString("theme"), "opencode");
  EXPECT_EQ(opencode.find("mcp")->find("docs")->getString("url"), "https://docs.test/mcp");
  tokenOf("opencode",
          opencode.find("mcp")->find("nuvemo-memory")->find("environment")->getString("NUVEMO_AGENT_TOKEN"));
  auto openclaw = file(".openclaw/openclaw.json");
  const Value* plugins = openclaw.find("plugins");
  // Our id is appended, so the user's own entries keep their place in the list.
  EXPECT_EQ(codec::writeJSON(*plugins->find("allow")), R"(["memory-core","@nuvemo/openclaw"])");
  EXPECT_EQ(codec::writeJSON(*plugins->find("slots")),
            R"({"contextEngine":"@nuvemo/openclaw","memory":"memory-core"})");
  EXPECT_TRUE(plugins->find("entries")->find("memory-core")->find("enabled")->asBool());
  tokenOf("openclaw", plugins->find("entries")->find("@nuvemo/openclaw")->find("config")->getString("agentToken"));
  EXPECT_EQ(openclaw.find("gateway")->getString("mode"), "local");
  // All four files existed before the install, so each must have a backup. Each now holds a token
  // too, hence the owner-only mode.
  for (const char* f : {".cursor/mcp.json", ".config/devin/mcp_config.json", ".config/opencode/opencode.json",
                        ".openclaw/openclaw.json"}) {
    EXPECT_EQ(fileMode(path(f)), 0600) << f;
    EXPECT_TRUE(fs::exists(path(std::string(f) + "-bak"))) << f;
  }

  auto list = run({"plugin", "list", "--format", "json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  size_t shown = 0;
  const Value listed = json(list);
  for (const auto& p : listed.find("data")->find("platforms")->asArray()) {
    std::string host = p.getString("platform");
    // The listing may name platforms that were not installed here. They are passed over, and the
    // count in shown proves that none of the four was missing.
    if (!byHost.count(host)) continue;
    ++shown;
    EXPECT_TRUE(p.find("installed")->asBool()) << host;
    EXPECT_TRUE(p.find("hasNuvemoEntry")->asBool()) << host;
    EXPECT_EQ(p.getString("configPath"), byHost[host].getString("configPath"));
    ASSERT_NE(p.find("registeredAgent"), nullptr) << host;
    EXPECT_EQ(p.find("registeredAgent")->getString("id"), byHost[host].getString("agentId"));
    // Only OpenClaw is expected to report how its local token compares with the registered one;
    // the other three yield an empty string.
    EXPECT_EQ(p.find("registeredAgent")->getString("localTokenState"), host == "openclaw" ? "match" : "") << host;
  }
  EXPECT_EQ(shown, 4u);

  // Installing again rotates the tokens and leaves the same shapes.
  const std::string cursorHooksOnce = readFile(path(".cursor/hooks.json"));
  const std::string devinHooksOnce = readFile(path(".codeium/windsurf/hooks.json"));
  auto again = run({"plugin", "install", "cursor", "devin", "opencode", "openclaw", "--no-prompt", "--format", "json"});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(readFile(path(".cursor/hooks.json")), cursorHooksOnce);
  EXPECT_EQ(readFile(path(".codeium/windsurf/hooks.json")), devinHooksOnce);
  EXPECT_EQ(codec::writeJSON(*file(".openclaw/openclaw.json").find("plugins")->find("allow")),
            R"(["memory-core","@nuvemo/openclaw"])");
  // The user's docs server and our entry: a repeated install must not add a third.
  EXPECT_EQ(file(".config/opencode/opencode.json").find("mcp")->asObject().size(), 2u);
}

TEST_F(JSONHostsE2E, BrokenSettingsFailBeforeRegistration) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  // Each text is valid JSON of the wrong shape. Cursor's trouble is in its hooks file, not in
  // mcp.json, so that file has to be examined before registration as well.
  const std::map<std::string, std::string> broken = {
      {".cursor/hooks.json", "[]"},
      {".config/devin/mcp_config.json", R"({"mcpServers":"off"})"},
      {".config/opencode/opencode.json", R"({"mcp":[]})"},
      {".openclaw/openclaw.json", R"({"plugins":{"allow":"everything"}})"},
  };
  for (const auto& [rel, text] : broken) writeFile(path(rel), text);
  writeFile(path(".config/devin/config.json"), "{}");
  auto r = run({"plugin", "install", "cursor", "devin", "opencode", "openclaw", "--no-prompt", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const Value body = json(r);
  const Value* err = body.find("error");
  ASSERT_NE(err, nullptr) << r.out;
  // One host's failure doesn't stop the others from being tried: all four are reported in a single
  // error.
  EXPECT_EQ(err->getString("message"), "4 of 4 platform(s) failed to install");
  std::vector<std::string> types;
  for (const auto& f : err->find("detail")->find("failed")->asArray())
    types.push_back(f.find("error")->getString("type"));
  // The list isn't sorted first, so its order counts. Cursor is named first on the command line,
  // and its hooks.json has an array at the root, which gives io; a wrong type under a known key
  // gives invalid_args.
  EXPECT_EQ(types, (std::vector<std::string>{"io", "invalid_args", "invalid_args", "invalid_args"}));
  EXPECT_TRUE(registered().empty()) << "no token was rotated";
  // Neither changed nor copied: the failure comes before the backup step, so no -bak file may
  // appear.
  for (const auto& [rel, text] : broken) {
    EXPECT_EQ(readFile(path(rel)), text) << rel;
    EXPECT_FALSE(fs::exists(path(rel + "-bak"))) << rel;
  }
}

// The hosts' own validators, when a developer points at them (npm install --prefix into a
// scratch folder): NUVEMO_OPENCODE_BIN for opencode-ai's `opencode`, NUVEMO_OPENCLAW_BIN for
// `openclaw` with NUVEMO_OPENCLAW_NODE_DIR holding a Node.js it can run on.
TEST_F(JSONHostsE2E, HostValidatorsAcceptTheFiles) {
  const char* opencode = std::getenv("NUVEMO_OPENCODE_BIN");
  const char* openclaw = std::getenv("NUVEMO_OPENCLAW_BIN");
  // Skips only when both variables are missing. With one set, the test runs that host's half
  // alone.
  if (opencode == nullptr && openclaw == nullptr) {
    GTEST_SKIP() << "set NUVEMO_OPENCODE_BIN and/or NUVEMO_OPENCLAW_BIN to run the hosts' own validators";
  }
  ASSERT_GT(be.port(), 0) << be.firstLine();
  seedUserSettings();
  auto r = run({"plugin", "install", "opencode", "openclaw", "--no-prompt", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  nuvemo::testing::RunOptions opts;
  // The validators must read the files just written, so they get the sandbox home in place of the
  // developer's own, and a short system PATH.
  opts.env = nuvemo::testing::sandboxEnv(home.str());
  opts.env["PATH"] = "/usr/bin:/bin";
  opts.timeoutSeconds = 300;
  if (opencode != nullptr) {
    opts.env["OPENCODE_DISABLE_MODELS_FETCH"] = "1";
    opts.env["OPENCODE_DISABLE_AUTOUPDATE"] = "1";
    opts.env["XDG_STATE_HOME"] = path(".local/state");
    // Prints the configuration as opencode itself resolved it, so the checks below show that it
    // understood our entry and still sees the user's docs server.
    auto v = nuvemo::testing::runProcess({opencode, "debug", "config"}, opts);
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    auto cfg = codec::parseJSON(v.out);
    ASSERT_TRUE(cfg) << v.out;
    EXPECT_EQ(cfg->find("mcp")->find("nuvemo-memory")->getString("type"), "local");
    EXPECT_NE(cfg->find("mcp")->find("docs"), nullptr);
  }
  if (openclaw != nullptr) {
    // The given folder goes first so that its node is found before one in /usr/bin.
    if (const char* node = std::getenv("NUVEMO_OPENCLAW_NODE_DIR"))
      opts.env["PATH"] = std::string(node) + ":/usr/bin:/bin";
    auto v = nuvemo::testing::runProcess({openclaw, "config", "validate", "--json"}, opts);
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    // Looks for the exact text with no space after the colon, so it relies on the validator
    // printing compact JSON.
    EXPECT_NE(v.out.find("\"valid\":true"), std::string::npos) << v.out << v.err;
  }
}

}  // namespace
}  // namespace nuvemo::plugin
