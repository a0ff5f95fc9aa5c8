// The hook trust flow over the fake codex's app-server.
#include <gtest/gtest.h>

#include "codec/toml.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/codex/codex_hook_trust.h"

namespace nuvemo::plugin {
namespace {

using namespace std::chrono_literals;
using testutil::cliErr;
using testutil::CodexSandbox;
using testutil::fake;
using testutil::opOf;

// Drives the hook trust flow against a fake codex whose app-server logs each request it receives,
// then checks the log, the saved trust state and the errors. A sandbox first installs the
// marketplace and plugin and clears its logs, so later log lines come from the trust calls alone.
// The success test pins the request sequence and shows that a second run writes nothing. The
// failure tests switch the fake into a broken mode through an environment variable after
// installation, and expect this hint whatever went wrong.
constexpr const char* kHint =
    "Nuvemo's lifecycle hooks are installed but nuvcli could not auto-trust them automatically — this can happen on "
    "older Codex CLI releases that don't implement the hooks/list / config/batchWrite app-server RPCs. Start a new "
    "Codex session, open `/hooks`, and review and trust the Nuvemo hooks manually";

// A sandbox whose fake Codex has the marketplace and the plugin installed.
struct Installed : CodexSandbox {
  Installed() {
    auto ctx = base::Context::background();
    EXPECT_TRUE(addCodexMarketplace(ctx));
    auto p = installCodexPlugin(ctx);
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    // Installation itself may call the fake, and the tests count log lines from zero.
    clearLogs();
  }
  // Reads back what was persisted in the config file, so the check doesn't rely on what the
  // app-server reported.
  codec::Value trustState() const {
    auto doc = codec::parseTOML(nuvemo::testing::readFile(configPath()));
    EXPECT_TRUE(doc);
    if (!doc) return codec::Value();
    const codec::Value* hooks = doc->find("hooks");
    return hooks != nullptr ? *hooks->find("state") : codec::Value();
  }
};

TEST(CodexHookTrust, TrustsOnceWithTheExactRequestsThenOnlyChecks) {
  Installed sb;
  auto ctx = base::Context::background();
  ASSERT_TRUE(codexEstablishHookTrust(ctx, fake("codex")));

  std::string cwd = codexHooksListCwds().at(0);
  auto lines = sb.logLines("rpc.log");
  // Four requests with ids 1 to 4, plus the `initialized` notification, which carries no id: five
  // lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(
      lines[0],
      R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"nuvcli","title":"Nuvemo CLI","version":"1"}}})");
  EXPECT_EQ(lines[1], R"({"method":"initialized","params":{}})");
  EXPECT_EQ(lines[2], R"({"id":2,"method":"hooks/list","params":{"cwds":[")" + cwd + R"("]}})");
  // `rfind(prefix, 0) == 0` is a starts-with test. The hash isn't pinned: the start of the line is
  // compared up to `sha256:` and its end separately below.
  EXPECT_EQ(
      lines[3].rfind(
          R"({"id":3,"method":"config/batchWrite","params":{"edits":[{"keyPath":"hooks.state","mergeStrategy":"upsert","value":{"nuvemo@nuvemo:hooks/hooks.json:pre_compact:0:0":{"trusted_hash":"sha256:)",
          0),
      0u)
      << lines[3];
  EXPECT_TRUE(lines[3].ends_with(R"("}}}],"reloadUserConfig":true}})")) << lines[3];
  // The hooks are listed again after the write because an accepted write doesn't prove that trust
  // was stored; the `no-persist` case below fails on exactly this point.
  EXPECT_EQ(lines[4], R"({"id":4,"method":"hooks/list","params":{"cwds":[")" + cwd + R"("]}})");

  // Every handler of the Nuvemo hooks was trusted (Stop has two, listed one by one), not
  // the other plugin's nor the user's.
  codec::Value state = sb.trustState();
  ASSERT_TRUE(state.isObject());
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.asObject()) keys.push_back(k);
  const std::string file = "nuvemo@nuvemo:hooks/hooks.json:";
  // The vectors compare in order and in full, so an extra key fails the test as surely as a
  // missing one. The last number tells handlers of one event apart: the two Stop handlers are
  // `stop:0:0` and `stop:0:1`.
  EXPECT_EQ(keys, (std::vector<std::string>{file + "pre_compact:0:0", file + "session_start:0:0", file + "stop:0:0",
                                            file + "stop:0:1", file + "user_prompt_submit:0:0"}));

  sb.clearLogs();
  ASSERT_TRUE(codexEstablishHookTrust(ctx, fake("codex")));
  lines = sb.logLines("rpc.log");
  // With trust already in place the run stops after `initialize`, `initialized` and the first
  // `hooks/list`; there is no write and so no second listing.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].find("config/batchWrite"), std::string::npos);
}

TEST(CodexHookTrust, EveryFailureEndsInTheManualTrustHint) {
  struct Case {
    std::string mode;
    std::string op;
    std::string message;
  };
  // The suffix of a message when the app-server printed nothing to stderr. The crash case spells
  // out its own suffix because the panic text appears there instead.
  const std::string stderrNone = " (codex app-server stderr: (no output))";
  // Messages are built from the outside in: the `trust` operation, then the request that failed,
  // then its cause. Failures found by examining a successful answer, such as `missing-hook`, name
  // no request.
  const Case cases[] = {
      {"no-persist", "trust",
       "trust failed on codex app-server: codex did not persist trust for all Nuvemo lifecycle hooks" + stderrNone},
      {"missing-hook", "trust",
       "trust failed on codex app-server: codex did not report Nuvemo lifecycle hooks for: preCompact" + stderrNone},
      {"capital-event", "trust",
       "trust failed on codex app-server: codex did not report Nuvemo lifecycle hooks for: sessionStart" + stderrNone},
      {"reject=hooks/list", "trust",
       "trust failed on codex app-server: hooks/list: codex app-server rejected hooks/list: unknown method hooks/list" +
           stderrNone},
      {"reject=config/batchWrite", "trust",
       "trust failed on codex app-server: config/batchWrite: codex app-server rejected config/batchWrite: unknown "
       "method config/batchWrite" +
           stderrNone},
      {"crash-on=hooks/list", "trust",
       "trust failed on codex app-server: hooks/list: codex app-server stdout closed: EOF (codex app-server stderr: "
       "thread 'main' panicked while handling hooks/list)"},
      {"never-answer", "trust",
       "trust failed on codex app-server: initialize: codex app-server request timed out: initialize" + stderrNone},
  };
  for (const auto& c : cases) {
    Installed sb;
    // Keeps the wait for a server that never replies to about 300 ms. This case is last in the
    // table, so the earlier ones run before the timeout is shortened.
    if (c.mode == "never-answer") codexAppServerRequestTimeout = 300ms;
    // Set only after the constructor has installed the plugin, so the broken mode affects the
    // trust call and not the setup.
    sb.env.set("FAKE_CODEX_APP_SERVER", c.mode);
    auto st = codexEstablishHookTrust(base::Context::background(), fake("codex"));
    ASSERT_FALSE(st) << c.mode;
    EXPECT_EQ(opOf(st.error()), c.op) << c.mode;
    EXPECT_EQ(cliErr(st.error()).message, c.message) << c.mode;
    EXPECT_EQ(cliErr(st.error()).hint, kHint) << c.mode;
  }
}

// Separates two early failures by their operation: a process that starts and exits reports `trust`
// along with its stderr, while an executable that can't be started reports `spawn` and has no
// stderr to quote.
TEST(CodexHookTrust, AServerThatDiesAtStartOrCannotStart) {
  Installed sb;
  sb.env.set("FAKE_CODEX_APP_SERVER", "exit-at-start");
  auto st = codexEstablishHookTrust(base::Context::background(), fake("codex"));
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "trust");
  // Only the stderr part is matched; the wording before it is left open.
  EXPECT_NE(cliErr(st.error()).message.find("(codex app-server stderr: codex app-server: unsupported platform)"),
            std::string::npos)
      << cliErr(st.error()).message;

  st = codexEstablishHookTrust(base::Context::background(), sb.path("missing-codex"));
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "spawn");
  EXPECT_EQ(cliErr(st.error()).message, "spawn failed on codex app-server: start codex app-server: fork/exec " +
                                            sb.path("missing-codex") + ": no such file or directory");
  EXPECT_EQ(cliErr(st.error()).hint, kHint);
}

}  // namespace
}  // namespace nuvemo::plugin
