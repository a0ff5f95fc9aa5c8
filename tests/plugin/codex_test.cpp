// The Codex integration's install cycle, checks and removal against the fake codex.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "codec/toml.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/codex/codex_cli.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::cliErr;
using testutil::CodexSandbox;
using testutil::fake;
using testutil::opOf;

const WriteParams kParams{"agt_1", "nvt_secret", "http://api.test"};

struct Cycle {
  std::optional<Detection> detection;
  base::Status prepare;
  base::Result<WritePlan> plan = base::fail("not run");
  base::Result<WriteResult> commit = base::fail("not run");
  base::Status verify = base::fail("not run");
};

// Detect, Prepare, Plan, Commit and Verify, as far as each step succeeds.
Cycle install(codexWriter& w, const WriteParams& params = kParams) {
  Cycle c;
  auto d = codexDetector().Detect(kCtx);
  EXPECT_FALSE(d.err) << d.err.text();
  c.detection = d.detection;
  c.prepare = w.Prepare(kCtx, c.detection ? &*c.detection : nullptr);
  if (!c.prepare) return c;
  c.plan = w.Plan(kCtx, c.detection->configPath);
  if (!c.plan) return c;
  c.commit = w.Commit(kCtx, &*c.plan, params);
  if (!c.commit) return c;
  c.verify = w.Verify(kCtx, &*c.commit);
  return c;
}

// The owned tables as an install appends them to a config that lacked them.
std::string nuvemoBlock(const std::string& command, const std::string& args) {
  return "\n\n[mcp_servers.nuvemo]\nargs = " + args + "\ncommand = '" + command +
         "'\n\n[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_ID = 'agt_1'\nNUVEMO_AGENT_TOKEN = 'nvt_secret'\n"
         "NUVEMO_API_BASE = 'http://api.test'\n";
}

TEST(Codex, InstallsWithThePrivateRuntime) {
  CodexSandbox sb;
  sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
  writeFile(sb.configPath(), "# mine\nmodel = \"o3\"\n", 0644);
  codexWriter w;
  Cycle c = install(w);
  ASSERT_TRUE(c.prepare) << c.prepare.error().text();
  ASSERT_TRUE(c.commit) << c.commit.error().text();
  EXPECT_TRUE(c.verify) << c.verify.error().text();
  EXPECT_TRUE(c.detection->installed);
  EXPECT_FALSE(c.plan->WillCreate);
  EXPECT_EQ(c.plan->PreviewEntry->getString("agentToken"), "nvt_<assigned-on-commit>");
  EXPECT_TRUE(c.commit->WroteNewEntry);
  EXPECT_TRUE(c.commit->NextSteps.empty());
  EXPECT_EQ(c.commit->BackupPath, sb.configPath() + "-bak");
  // The backup holds the user's file from before Codex's own commands edited it in Prepare.
  const std::string codexPart =
      "# mine\nmodel = \"o3\"\n\n[marketplaces.nuvemo]\nsource_type = \"git\"\n"
      "source = \"https://github.com/Quorvane-AI/Nuvemo.git\"\n\n[plugins.'nuvemo@nuvemo']\nenabled = true\n\n"
      "[hooks.state]\n\n[hooks.state.\"nuvemo@nuvemo:hooks/hooks.json:pre_compact:0:0\"]\n";
  EXPECT_EQ(readFile(sb.configPath() + "-bak"), "# mine\nmodel = \"o3\"\n");
  EXPECT_EQ(fileMode(sb.configPath() + "-bak"), 0600);

  // The user's comment and Codex's own entries (the marketplace, the trust it persisted)
  // stay as they were; the plugin table Codex enabled is replaced where it stands, the
  // server table appended.
  std::string text = readFile(sb.configPath());
  EXPECT_TRUE(text.starts_with(codexPart)) << text;
  EXPECT_TRUE(text.ends_with(nuvemoBlock(fake("nuvemo-runtime"), "['mcp']"))) << text;
  EXPECT_EQ(fileMode(sb.configPath()), 0600);
  EXPECT_NE(sb.notices.str().find("note: tightened " + sb.configPath() + " to 0600"), std::string::npos);

  EXPECT_EQ(readFile(sb.codexHome + "/nuvemo.env"),
            "# Managed by nuvcli plugin install codex \xE2\x80\x94 do not edit by hand.\n"
            "# Re-run `nuvcli plugin install codex` to refresh the token.\n"
            "# To remove: run `nuvcli plugin uninstall codex --yes`.\n"
            "# Host-managed registries may still require: run `codex plugin uninstall nuvemo@nuvemo` and remove the "
            "Nuvemo MCP entry.\n"
            "NUVEMO_API_BASE=http://api.test\nNUVEMO_AGENT_ID=agt_1\nNUVEMO_AGENT_TOKEN=nvt_secret\n");
  EXPECT_EQ(fileMode(sb.codexHome + "/nuvemo.env"), 0600);

  std::string hooks = readFile(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0/hooks/hooks.json");
  EXPECT_NE(hooks.find(R"("command": "\")" + fake("nuvemo-runtime") + R"(\" hook SessionStart")"), std::string::npos)
      << hooks;
  EXPECT_EQ(hooks.find("hook.mjs"), std::string::npos);

  // A second install replaces the entry; trust is already there, so no trust write.
  sb.clearLogs();
  codexWriter again;
  Cycle second = install(again, WriteParams{"agt_1", "nvt_secret", "http://api.test"});
  ASSERT_TRUE(second.commit) << (second.prepare ? second.commit.error().text() : second.prepare.error().text());
  EXPECT_TRUE(second.verify);
  EXPECT_FALSE(second.commit->WroteNewEntry);
  EXPECT_TRUE(second.detection->hasNuvemoEntry);
  for (const auto& line : sb.logLines("rpc.log")) EXPECT_EQ(line.find("batchWrite"), std::string::npos);
  std::vector<std::string> calls;
  for (const auto& line : sb.logLines("codex.log")) {
    auto parsed = codec::parseJSON(line);
    ASSERT_TRUE(parsed) << line;
    codec::Value entry = *parsed;
    std::vector<std::string> argv;
    for (const auto& v : entry["argv"].asArray()) argv.push_back(v.asString());
    calls.push_back(base::join(argv, " "));
  }
  // The last start is Verify asking Codex whether it trusts the hooks.
  EXPECT_EQ(calls, (std::vector<std::string>{"plugin marketplace upgrade nuvemo", "plugin add nuvemo@nuvemo --json",
                                             "app-server --stdio", "app-server --stdio"}));
}

TEST(Codex, InstallsWithNodeAndWarnsAboutTheDock) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_NODE_CMD", fake("node"));
  codexWriter w;
  Cycle c = install(w);
  ASSERT_TRUE(c.commit) << (c.prepare ? c.commit.error().text() : c.prepare.error().text());
  EXPECT_TRUE(c.verify);
  EXPECT_FALSE(c.plan->WillCreate);  // Codex created it while adding the marketplace
  ASSERT_EQ(c.commit->NextSteps.size(), 1u);
  EXPECT_EQ(c.commit->NextSteps[0].rfind("if you start Codex from the macOS Dock", 0), 0u);
  EXPECT_TRUE(readFile(sb.configPath()).ends_with(nuvemoBlock("npx", "['-y', '@nuvemo/memory-mcp@latest']")));
  EXPECT_NE(readFile(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0/hooks/hooks.json").find("hook.mjs"),
            std::string::npos);
}

TEST(Codex, AFirstInstallCreatesTheCodexHomeCodexRefusesToMiss) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_NODE_CMD", fake("node"));
  fs::remove_all(sb.codexHome);
  codexWriter w;
  Cycle c = install(w);
  ASSERT_TRUE(c.prepare) << c.prepare.error().text();
  ASSERT_TRUE(c.commit) << c.commit.error().text();
  EXPECT_TRUE(c.verify) << c.verify.error().text();
  EXPECT_FALSE(c.detection->configExists);
  EXPECT_EQ(fileMode(sb.codexHome), 0700);
  EXPECT_TRUE(codexHasMarketplace(*readCodexConfig(sb.configPath())->tree));
}

TEST(Codex, PrepareFailuresStopTheInstall) {
  struct Case {
    std::string name;
    std::function<void(CodexSandbox&)> arrange;
    std::string op;
  };
  const Case cases[] = {
      {"no codex", [](CodexSandbox& sb) { sb.env.set("NUVCLI_CODEX_CMD", "no-such-codex"); }, "lookup-cli"},
      {"old node", [](CodexSandbox& sb) { sb.env.set("FAKE_NODE_VERSION", "v17.9.1"); }, ""},
      {"doctor fails",
       [](CodexSandbox& sb) {
         sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
         sb.env.set("FAKE_RUNTIME_DOCTOR_FAIL", "1");
       },
       "probe-private-runtime"},
      {"marketplace add", [](CodexSandbox& sb) { sb.env.set("FAKE_CODEX_FAIL", "marketplace-add"); }, "exec"},
      {"plugin add, nothing cached", [](CodexSandbox& sb) { sb.env.set("FAKE_CODEX_FAIL", "plugin-add"); }, "exec"},
      {"hooks without Nuvemo commands",
       [](CodexSandbox& sb) {
         sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
         sb.env.set("FAKE_CODEX_FAIL", "plugin-add");
         writeFile(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/0.1.0/hooks/hooks.json", R"({"hooks":{}})");
         writeFile(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/0.1.0/bin/hook.mjs", "");
       },
       "configure-private-runtime"},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    sb.env.set("NUVCLI_NODE_CMD", fake("node"));
    c.arrange(sb);
    codexWriter w;
    Cycle cycle = install(w);
    ASSERT_FALSE(cycle.prepare) << c.name;
    if (c.op.empty()) {
      EXPECT_EQ(cliErr(cycle.prepare.error()).type, "invalid_args") << c.name;
    } else {
      EXPECT_EQ(opOf(cycle.prepare.error()), c.op) << c.name << ": " << cycle.prepare.error().text();
    }
    EXPECT_FALSE(fs::exists(sb.codexHome + "/nuvemo.env")) << c.name;
  }
}

TEST(Codex, KeptFailuresOnlyWarn) {
  struct Case {
    std::string name;
    std::function<void(CodexSandbox&)> arrange;
    std::string verifyOp;
    bool trustStep;
  };
  const Case cases[] = {
      {"refresh fails",
       [](CodexSandbox& sb) {
         writeFile(sb.configPath(), "[marketplaces.nuvemo]\nsource = \"Quorvane-AI/Nuvemo\"\n");
         sb.env.set("FAKE_CODEX_FAIL", "marketplace-upgrade");
       },
       "exec", false},
      {"plugin add fails, older version cached",
       [](CodexSandbox& sb) {
         sb.env.set("FAKE_CODEX_FAIL", "plugin-add");
         std::string root = sb.codexHome + "/plugins/cache/nuvemo/nuvemo/";
         writeFile(root + "1.0.0/hooks/hooks.json", R"({"hooks":{}})");
         writeFile(root + "0.9.0/hooks/hooks.json", R"({"hooks":{}})");
         writeFile(root + "0.9.0/bin/hook.mjs", "");
       },
       "exec", true},
      {"trust not persisted", [](CodexSandbox& sb) { sb.env.set("FAKE_CODEX_APP_SERVER", "no-persist"); }, "trust",
       true},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    sb.env.set("NUVCLI_NODE_CMD", fake("node"));
    c.arrange(sb);
    codexWriter w;
    Cycle cycle = install(w);
    ASSERT_TRUE(cycle.commit) << c.name << ": "
                              << (cycle.prepare ? cycle.commit.error().text() : cycle.prepare.error().text());
    ASSERT_FALSE(cycle.verify) << c.name;
    EXPECT_EQ(opOf(cycle.verify.error()), c.verifyOp) << c.name << ": " << cycle.verify.error().text();
    bool hasTrustStep = !cycle.commit->NextSteps.empty() &&
                        cycle.commit->NextSteps[0].rfind("start a new Codex session, open `/hooks`", 0) == 0;
    EXPECT_EQ(hasTrustStep, c.trustStep) << c.name;
  }
}

TEST(Codex, ShapeCollisionsAndBrokenConfigs) {
  CodexSandbox sb;
  codexWriter w;
  const std::string bad[] = {"plugins = \"x\"\n", "mcp_servers = [1]\n"};
  for (const auto& text : bad) {
    writeFile(sb.configPath(), text);
    auto plan = w.Plan(kCtx, sb.configPath());
    ASSERT_FALSE(plan) << text;
    EXPECT_EQ(cliErr(plan.error()).type, "invalid_args");
  }

  // A file that turns bad between plan and commit: backup written, file untouched.
  writeFile(sb.configPath(), "model = 'x'\n");
  auto plan = w.Plan(kCtx, sb.configPath());
  ASSERT_TRUE(plan);
  writeFile(sb.configPath(), "plugins = \"x\"\n");
  auto commit = w.Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(commit);
  EXPECT_EQ(cliErr(commit.error()).message,
            "config at " + sb.configPath() +
                " has a shape collision: config has plugins with type string; expected a table — refuse to overwrite, "
                "please fix the config manually");
  EXPECT_EQ(readFile(sb.configPath()), "plugins = \"x\"\n");
  EXPECT_EQ(readFile(sb.configPath() + "-bak"), "plugins = \"x\"\n");
  EXPECT_FALSE(fs::exists(sb.codexHome + "/nuvemo.env"));

  writeFile(sb.configPath(), "model = \n");
  auto d = codexDetector().Detect(kCtx);
  ASSERT_TRUE(d.err);
  EXPECT_EQ(d.detection->configPath, sb.configPath());
  auto broken = w.Plan(kCtx, sb.configPath());
  ASSERT_FALSE(broken);
  EXPECT_EQ(opOf(broken.error()), "parse-toml");
  EXPECT_EQ(cliErr(broken.error()).hint, "Config is not valid TOML; fix it manually before re-running");
  EXPECT_FALSE(w.Commit(kCtx, nullptr, kParams));
}

TEST(Codex, VerifyNamesTheMissingPiece) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_NODE_CMD", fake("node"));
  codexWriter w;
  Cycle c = install(w);
  ASSERT_TRUE(c.verify);
  const std::string good = readFile(sb.configPath());
  struct Case {
    std::string config;  // empty: remove the file
    std::string env;
    std::string message;
  };
  const std::string env = readFile(sb.codexHome + "/nuvemo.env");
  const Case cases[] = {
      {"", env, "verify failed on " + sb.configPath() + ": config file is missing after Commit"},
      {base::replaceAll(good, "[marketplaces.nuvemo]", "[marketplaces.other]"), env,
       "verify failed on " + sb.configPath() + ": marketplaces.nuvemo missing"},
      {base::replaceAll(good, "enabled = true", "enabled = 'yes'"), env,
       "verify failed on " + sb.configPath() + ": plugins.\"nuvemo@nuvemo\" missing or not enabled"},
      {base::replaceAll(good, "NUVEMO_AGENT_TOKEN = 'nvt_secret'", "NUVEMO_AGENT_TOKEN = ''"), env,
       "verify failed on " + sb.configPath() + ": mcp_servers.nuvemo missing or empty"},
      {good, "NUVEMO_AGENT_TOKEN=  \n",
       "verify failed on " + sb.codexHome + "/nuvemo.env: NUVEMO_AGENT_TOKEN missing or empty"},
  };
  for (const auto& cs : cases) {
    if (cs.config.empty()) {
      fs::remove(sb.configPath());
    } else {
      writeFile(sb.configPath(), cs.config);
    }
    writeFile(sb.codexHome + "/nuvemo.env", cs.env);
    auto st = w.Verify(kCtx, &*c.commit);
    ASSERT_FALSE(st) << cs.message;
    EXPECT_EQ(cliErr(st.error()).message, cs.message);
  }
  writeFile(sb.configPath(), good);
  writeFile(sb.codexHome + "/nuvemo.env", env);
  fs::remove(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0/bin/hook.mjs");
  auto st = w.Verify(kCtx, &*c.commit);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "verify-hooks");
  codexWriter fresh;  // without Prepare it looks the plugin up in the cache
  EXPECT_EQ(opOf(fresh.Verify(kCtx, &*c.commit).error()), "verify-hooks");

  // Codex itself no longer trusting the hooks is named hook by hook.
  writeFile(sb.codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0/bin/hook.mjs", "");
  auto doc = codec::parseTOML(good);
  ASSERT_TRUE(doc);
  (*doc)["hooks"]["state"].asObject().erase("nuvemo@nuvemo:hooks/hooks.json:stop:0:0");
  auto text = codec::writeTOML(*doc);
  ASSERT_TRUE(text);
  writeFile(sb.configPath(), *text);
  st = w.Verify(kCtx, &*c.commit);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      cliErr(st.error()).message,
      "verify-hooks failed on codex app-server: Codex does not trust the Nuvemo lifecycle hooks: stop (untrusted)");
  EXPECT_EQ(cliErr(st.error()).hint,
            "Start a new Codex session, open `/hooks`, and review and trust the Nuvemo lifecycle hooks");
}

TEST(Codex, RemoveTakesOutEveryTrace) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_NODE_CMD", fake("node"));
  const std::string mine = "# mine\nmodel = \"o3\"\n";
  writeFile(sb.configPath(), mine);
  codexWriter w;
  ASSERT_TRUE(install(w).verify);
  ::chmod(sb.configPath().c_str(), 0644);
  auto r = w.Remove(kCtx, sb.configPath());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->Removed);
  EXPECT_EQ(r->BackupPath, sb.configPath() + "-bak");
  EXPECT_EQ(fileMode(sb.configPath()), 0644);
  EXPECT_EQ(readFile(sb.configPath()), mine);
  auto doc = readCodexConfig(sb.configPath());
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_FALSE(codexHasNuvemoEntry(*doc->tree) || codexHasMarketplace(*doc->tree) || codexHasPluginEnabled(*doc->tree));
  EXPECT_EQ(doc->tree->find("hooks"), nullptr) << "the trust Codex kept for our hooks goes too";
  EXPECT_FALSE(fs::exists(sb.codexHome + "/nuvemo.env"));
  EXPECT_FALSE(fs::exists(sb.codexHome + "/.tmp/marketplaces/nuvemo"));
  EXPECT_FALSE(fs::exists(sb.codexHome + "/plugins/cache/nuvemo"));

  auto nothing = w.Remove(kCtx, sb.configPath());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Removed);

  // A config.toml that Codex's own commands created for the install goes with it.
  fs::remove(sb.configPath());
  fs::remove(sb.configPath() + "-bak");
  codexWriter fresh;
  ASSERT_TRUE(install(fresh).verify);
  r = fresh.Remove(kCtx, sb.configPath());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->Removed);
  EXPECT_EQ(r->BackupPath, "") << "there was no file of the user's to back up";
  EXPECT_FALSE(fs::exists(sb.configPath()));

  // Only the env file is left: still cleaned, the config left as it was.
  writeFile(sb.configPath(), "# comment\nmodel = \"o3\"\n");
  writeFile(sb.codexHome + "/nuvemo.env", "NUVEMO_AGENT_TOKEN=x\n");
  auto envOnly = w.Remove(kCtx, sb.configPath());
  ASSERT_TRUE(envOnly);
  EXPECT_TRUE(envOnly->Removed);
  EXPECT_EQ(readFile(sb.configPath()), "# comment\nmodel = \"o3\"\n");
  EXPECT_FALSE(fs::exists(sb.codexHome + "/nuvemo.env"));
}

}  // namespace
}  // namespace nuvemo::plugin
