// Codex installs end to end: the install service against the dev backend in-process, and
// the built helper in a sandbox home.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "codec/toml.h"
#include "codex_test_env.h"
#include "dev_backend.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/service.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::fileMode;
using nuvemo::testing::RunResult;
using testutil::CodexSandbox;
using testutil::fake;
using testutil::kKey;

// Reads the token from the server entry in the config. The result is empty when the file does not
// parse.
std::string codexToken(const std::string& configPath) {
  auto doc = codec::parseTOML(readFile(configPath));
  return doc ? (*doc)["mcp_servers"]["nuvemo"]["env"].getString("NUVEMO_AGENT_TOKEN") : "";
}

// Members are initialised in the order they are declared: the sandbox first, then the backend,
// then the service, whose client needs the backend's address. The service is also given a second
// address that differs from the backend's, so a test can tell which of the two ends up in the
// written files.
struct CodexService : ::testing::Test {
  CodexSandbox sb;
  DevBackend be{{"--api-key", kKey}};
  Service svc{testutil::clientFor(be.url()), "http://api.configured"};
  CodexService() {
    sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
    svc.reg->add(std::make_shared<codexDetector>(), newCodexWriter());
  }
};

TEST_F(CodexService, InstallsEveryPieceWithTheRegisteredToken) {
  // A port of 0 or less means that the backend did not start. Its first output line is then shown
  // as the reason.
  ASSERT_GT(be.port(), 0) << be.firstLine();
  auto report = svc.Install(kCtx, {"codex"}, {}, nullptr);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->installed.size(), 1u) << (report->failed.empty() ? "" : report->failed[0].error.message);
  const auto& e = report->installed[0];
  EXPECT_TRUE(e.warnings.empty());
  EXPECT_TRUE(e.nextSteps.empty());
  std::string token = codexToken(sb.configPath());
  // The report carries only a prefix of the token. It has to match the start of the token in the
  // config, which ties the written value to the registered agent.
  EXPECT_EQ(token.rfind(e.tokenPrefix, 0), 0u);
  EXPECT_EQ(fileMode(sb.configPath()), 0600);
  // The newline is part of the search, so the env file must hold exactly the token from the config
  // and not a longer value that starts with it.
  EXPECT_NE(readFile(sb.codexHome + "/nuvemo.env").find("NUVEMO_AGENT_TOKEN=" + token + "\n"), std::string::npos);
  EXPECT_NE(readFile(sb.codexHome + "/nuvemo.env").find("NUVEMO_API_BASE=http://api.configured\n"), std::string::npos);
  auto doc = codec::parseTOML(readFile(sb.configPath()));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["hooks"]["state"].asObject().size(), 5u) << "one per command handler; Stop has two";
  EXPECT_TRUE(codexHasMarketplace(*doc) && codexHasPluginEnabled(*doc));
}

TEST_F(CodexService, KeptFailuresWarnAndLocalFaultsStopBeforeRegistration) {
  // The installation goes through, but Codex does not keep the trust. That is reported as a
  // warning on an installed entry and not as a failure, and the user gets a next step.
  sb.env.set("FAKE_CODEX_APP_SERVER", "no-persist");
  auto report = svc.Install(kCtx, {"codex"}, {}, nullptr);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->installed.size(), 1u);
  ASSERT_EQ(report->installed[0].warnings.size(), 1u);
  EXPECT_NE(report->installed[0].warnings[0].find("codex did not persist trust"), std::string::npos)
      << report->installed[0].warnings[0];
  ASSERT_FALSE(report->installed[0].nextSteps.empty());
  EXPECT_EQ(report->installed[0].nextSteps[0].rfind("start a new Codex session", 0), 0u);
  std::string before = codexToken(sb.configPath());

  // A config Codex cannot merge into is refused at plan time: the token is not rotated.
  auto doc = codec::parseTOML(readFile(sb.configPath()));
  ASSERT_TRUE(doc);
  (*doc)["plugins"] = "x";
  // Plugins is now a string where a table is needed, so the file is still valid TOML but nothing
  // can be merged into it.
  auto text = codec::writeTOML(*doc);
  ASSERT_TRUE(text);
  writeFile(sb.configPath(), *text);
  // The trust fault is switched off again, so that the config is the only thing left that can make
  // this run fail.
  sb.env.set("FAKE_CODEX_APP_SERVER", std::nullopt);
  report = svc.Install(kCtx, {"codex"}, {}, nullptr);
  ASSERT_EQ(report->failed.size(), 1u);
  EXPECT_EQ(report->failed[0].error.type, "invalid_args");
  EXPECT_EQ(codexToken(sb.configPath()), before);
  // One agent, from the first installation: the refused run stopped before it registered anything
  // with the backend.
  auto agents = svc.cli->ListAgents(kCtx, {});
  ASSERT_TRUE(agents);
  EXPECT_EQ(agents->size(), 1u);
}

// The built helper, as the desktop application runs it.
struct HelperE2E : ::testing::Test {
  nuvemo::testing::TempDir home;
  DevBackend be{{"--api-key", kKey}};
  std::map<std::string, std::string> env() const {
    // No private runtime is named here, so a run without extra variables behaves as if none were
    // installed. The tests add NUVEMO_RUNTIME_CMD where they want one.
    return {{"NUVCLI_API_KEY", kKey},
            {"NUVCLI_API_BASE_URL", be.url()},
            {"PATH", "/usr/bin:/bin"},
            {"CODEX_HOME", (home / "codex").string()},
            {"NUVCLI_CODEX_CMD", fake("codex")},
            {"NUVCLI_NODE_CMD", fake("node")},
            {"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", (home / "claude").string()}};
  }
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    auto e = env();
    // The extras are assigned last, so they also override entries of the same name from env().
    for (auto& [k, v] : extra) e[k] = v;
    return nuvemo::testing::runHelper(args, home.str(), e);
  }
};

TEST_F(HelperE2E, InstallCodexThenRepairRuntimeTwice) {
  fs::create_directories(home / "claude");

  // Installed while no private runtime existed: npx entries and node hooks.
  auto r = run({"plugin", "install", "codex", "claude-desktop", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string config = (home / "codex/config.toml").string();
  EXPECT_EQ(fileMode(config), 0600);
  // Reads the file again on each call, so the same check serves before and after a repair.
  auto command = [&] {
    auto doc = codec::parseTOML(readFile(config));
    return doc ? (*doc)["mcp_servers"]["nuvemo"].getString("command") : "";
  };
  EXPECT_EQ(command(), "npx");

  const std::map<std::string, std::string> withRuntime{{"NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime")}};
  r = run({"plugin", "repair-runtime", "--format", "text"}, withRuntime);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Claude Desktop is listed first although the installation named codex first.
  EXPECT_EQ(r.out, "claude-desktop: repaired\ncodex: repaired\n");
  EXPECT_EQ(command(), fake("nuvemo-runtime"));

  // The same command a second time finds both entries pointing at the runtime already and changes
  // neither.
  r = run({"plugin", "repair-runtime", "--format", "text"}, withRuntime);
  EXPECT_EQ(r.out, "claude-desktop: skipped (already current)\ncodex: skipped (already current)\n");

  // Without the runtime variable there is nothing to point the entries at, so the command fails as
  // a whole with its own exit code, and the error is printed on standard output.
  r = run({"plugin", "repair-runtime", "--format", "json"});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.out.find("Nuvemo private runtime is not installed"), std::string::npos);
}

TEST_F(HelperE2E, ListShowsHooksCodexRebuiltAndRepairBringsThemBack) {
  const std::map<std::string, std::string> withRuntime{{"NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime")},
                                                       {"FAKE_CODEX_SYNC_DELAY", "0"}};
  auto r = run({"plugin", "install", "codex", "--format", "json"}, withRuntime);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto codexLine = [&] {
    auto list = run({"plugin", "list", "--format", "text"}, withRuntime);
    for (const auto& line : base::split(list.out, "\n")) {
      // The blanks around the name keep a line that has codex only as part of a path or a longer
      // word from matching.
      if (line.find(" codex ") != std::string::npos) return line;
    }
    return std::string();
  };
  // The "hooks" record of the codex row in JSON, as "state|message|hint".
  auto codexHooks = [&] {
    auto list = run({"plugin", "list", "--format", "json"}, withRuntime);
    auto doc = codec::parseJSON(list.out);
    // Output that is not JSON is returned as it is, so the failing comparison shows what the
    // helper printed.
    if (!doc) return list.out + list.err;
    for (const auto& p : (*doc)["data"]["platforms"].asArray()) {
      // The pointer stays null for other platforms and for a codex row without a hooks record. The
      // loop then runs out and the fallback below reports the whole list.
      const codec::Value* h = p.getString("platform") == "codex" ? p.find("hooks") : nullptr;
      if (h != nullptr) return h->getString("state") + "|" + h->getString("message") + "|" + h->getString("hint");
    }
    return std::string("no codex hooks in ") + list.out;
  };
  // Healthy hooks have a state and an empty message and hint, hence the two bare separators. The
  // text list leaves the hooks out altogether in that case.
  EXPECT_EQ(codexHooks(), "ok||");
  EXPECT_EQ(codexLine().find("hooks="), std::string::npos) << codexLine();

  // A later commit to the marketplace: the next Codex start rebuilds the plugin folder.
  auto start = [&](const std::map<std::string, std::string>& extra) {
    nuvemo::testing::RunOptions opts;
    opts.env = env();
    for (const auto& [k, v] : extra) opts.env[k] = v;
    // Starts the fake Codex directly and not through the helper, as a user opening Codex would, so
    // the folder changes without Nuvemo taking part.
    return nuvemo::testing::runProcess({fake("codex"), "app-server"}, opts);
  };
  auto withNewCommit = withRuntime;
  // The later repairs are given the same revision, so the marketplace does not appear to move
  // again between the rebuild and the repair.
  withNewCommit["FAKE_CODEX_MARKETPLACE_REV"] = "9a8b7c6";
  ASSERT_EQ(start(withNewCommit).exitCode, 0);
  const std::string repairHint =
      "Run `nuvcli plugin repair-runtime` to point the Nuvemo hooks at the private runtime and trust them again";
  // The rebuilt folder has the same version number as before, so the version alone cannot reveal
  // the change. The list has to look at the commands in the hooks.
  const std::string versionDir = (home / "codex/plugins/cache/nuvemo/nuvemo/1.2.0").string();
  EXPECT_EQ(codexHooks(), "runtime-mismatch|the Nuvemo hooks in " + versionDir + " do not start the private runtime " +
                              fake("nuvemo-runtime") + ": Codex rebuilt the plugin folder|" + repairHint);
  EXPECT_TRUE(codexLine().ends_with("  hooks=runtime-mismatch (" + repairHint + ")")) << codexLine();

  r = run({"plugin", "repair-runtime", "--format", "text"}, withNewCommit);
  // This test never installs Claude Desktop, so the repair skips it and still goes on to codex.
  EXPECT_EQ(r.out, "claude-desktop: skipped (config is absent)\ncodex: repaired\n") << r.err;
  EXPECT_EQ(codexHooks(), "ok||");

  // Trust lost without a command change (the trust entries gone) is repaired too.
  std::string config = (home / "codex/config.toml").string();
  auto doc = codec::parseTOML(readFile(config));
  ASSERT_TRUE(doc);
  (*doc)["hooks"].asObject().erase("state");
  auto text = codec::writeTOML(*doc);
  ASSERT_TRUE(text);
  writeFile(config, *text);
  // The hook commands are still right, so the state is untrusted and not runtime-mismatch, but the
  // hint names the same repair.
  EXPECT_EQ(codexHooks(), "untrusted|Codex holds trust for 0 of 4 Nuvemo lifecycle hooks|" + repairHint);
  r = run({"plugin", "repair-runtime", "--format", "text"}, withNewCommit);
  EXPECT_EQ(r.out, "claude-desktop: skipped (config is absent)\ncodex: repaired\n") << r.err;
  EXPECT_EQ(codexHooks(), "ok||");
  // A last run has to find nothing to do, which shows that the restored trust is recognised and
  // not renewed on every repair.
  r = run({"plugin", "repair-runtime", "--format", "text"}, withNewCommit);
  EXPECT_EQ(r.out, "claude-desktop: skipped (config is absent)\ncodex: skipped (already current)\n") << r.err;
}

}  // namespace
}  // namespace nuvemo::plugin
