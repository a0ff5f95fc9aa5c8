// The built executable installs the hosts whose plugin comes from npm, with the fake npm
// and claude as real child processes and the dev backend on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "dev_backend.h"
#include "npm_host_env.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::RunResult;
using testutil::fakeTool;
using testutil::kKey;
using testutil::NpmSandbox;

struct NpmHostsE2E : ::testing::Test {
  // Members are built in the order they are declared, so the sandbox is ready before the backend
  // starts and outlives it. run() depends on the variables the sandbox puts into this process's
  // environment.
  NpmSandbox sb;
  DevBackend be{{"--api-key", kKey}};

  RunResult run(std::vector<std::string> args) {
    nuvemo::testing::RunOptions opts;
    opts.env = nuvemo::testing::sandboxEnv(sb.dir.str());
    // sandboxEnv is given just the directory, so what NpmSandbox set in this process is carried
    // over by name. A new variable the child must see belongs in this list. One that is unset is
    // left out instead of being passed as an empty string.
    for (const char* v :
         {"PATH", "FAKE_NPM_ROOT", "FAKE_NPM_PACKAGES", "FAKE_NPM_LOG", "NUVCLI_CLAUDE_CMD", "FAKE_CLAUDE_LOG"}) {
      if (const char* value = std::getenv(v)) opts.env[v] = value;
    }
    opts.env["NUVCLI_API_KEY"] = kKey;
    opts.env["NUVCLI_API_BASE_URL"] = be.url();
    fs::create_directories(sb.path("tmp"));
    args.insert(args.begin(), NUVEMO_EXE);
    return nuvemo::testing::runProcess(args, opts);
  }

  // The pointer leads into `list`, so the caller's parsed value must outlive it. Null means that
  // no row has this name.
  const codec::Value* platform(const codec::Value& list, const std::string& name) {
    for (const auto& p : list.find("data")->find("platforms")->asArray()) {
      if (p.getString("platform") == name) return &p;
    }
    return nullptr;
  }
};

TEST_F(NpmHostsE2E, InstallFromNpmThenList) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  // Nothing under the npm root yet: the install fetches both packages first.
  sb.writeClaudePayload(sb.path("registry/@nuvemo/claude-code"), "1.0.1");
  nuvemo::testing::writeFile(sb.path("registry/@nuvemo/kimicode/kimi.plugin.json"),
                             R"({"name": "nuvemo", "version": "0.3.0"})");
  fs::create_directories(sb.path(".kimi-code"));  // Kimi Code has run on this machine
  auto r = run({"plugin", "install", "claude-code", "kimicode", "--no-prompt", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Installing @nuvemo/claude-code from npm…\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Installing @nuvemo/kimicode from npm…\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  auto out = codec::parseJSON(r.out);
  ASSERT_TRUE(out) << r.out;
  // This is a reference into `out`, still read by the loop at the end of the test, so `out` must
  // live until then. Entries follow the order of the command line: claude-code is 0 and kimicode
  // is 1.
  const auto& installed = out->find("data")->find("installed")->asArray();
  ASSERT_EQ(installed.size(), 2u) << r.out;
  EXPECT_EQ(installed[0].getString("configPath"), sb.path(".claude/nuvemo.env"));
  EXPECT_EQ(installed[1].getString("configPath"), sb.path(".kimi-code/nuvemo.env"));
  EXPECT_EQ(installed[1].find("nextSteps")->asArray()[0].asString(), "in the Kimi Code TUI, run `/plugins install " +
                                                                         sb.path(".kimi-code/nuvemo") +
                                                                         "` to register (no headless install)");
  std::string pkg = sb.npmRoot + "/@nuvemo/claude-code";
  // Comparing the whole vector fixes both the number and the order of the claude calls: the
  // marketplace has to be added before nuvemo@nuvemo can be installed from it.
  EXPECT_EQ(sb.logLines("claude.log"), (std::vector<std::string>{"plugin marketplace add " + pkg, "plugin list",
                                                                 "plugin install nuvemo@nuvemo", "mcp list"}));
  auto npmRuns = sb.logLines("npm.log");
  // Two runs fetch the two packages and the third installs dependencies for the kimicode plugin
  // folder. The size is asserted first because npmRuns[2] would otherwise read past the end.
  ASSERT_EQ(npmRuns.size(), 3u);
  EXPECT_EQ(npmRuns[2], sb.path(".kimi-code/nuvemo") + " install --omit=dev --no-audit --no-fund");

  auto list = run({"plugin", "list", "--format", "json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  auto listed = codec::parseJSON(list.out);
  ASSERT_TRUE(listed) << list.out;
  for (size_t i = 0; i < installed.size(); ++i) {
    const std::string name = installed[i].getString("platform");
    SCOPED_TRACE(name);
    const codec::Value* p = platform(*listed, name);
    ASSERT_NE(p, nullptr) << list.out;
    EXPECT_TRUE(p->find("installed")->asBool());
    EXPECT_TRUE(p->find("hasNuvemoEntry")->asBool());
    // Ties the two commands together: the agent id the install reported must be the one a separate
    // process lists afterwards.
    EXPECT_EQ(p->find("registeredAgent")->getString("id"), installed[i].getString("agentId"));
    EXPECT_EQ(p->find("registeredAgent")->getString("localTokenState"), "match");
  }
}

}  // namespace
}  // namespace nuvemo::plugin
