// Pointing existing Claude Desktop and Codex integrations at the private runtime.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "codec/json.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/runtime_repair.h"
#include "plugin/service.h"
#include "sys/lock_file.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::CodexSandbox;
using testutil::fake;

// Codex installed while no private runtime existed: npx entry, node hook commands.
struct RepairSandbox : CodexSandbox {
  // The order matters. The install runs while no runtime is set, so it writes the old npx and node
  // commands; the runtime is named afterwards. Clearing the logs last means that later log checks
  // see what the repair did, not the install. The runtime member is declared further down, but
  // member initialisers run before this body.
  RepairSandbox() {
    env.set("NUVCLI_NODE_CMD", fake("node"));
    // Nothing creates this folder, so the Claude Desktop item reports an absent config in the
    // tests that use this sandbox.
    env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", path("claude"));
    // The steps sit in a void method because gtest's ASSERT macros return from the function they
    // are in, which a constructor doesn't allow.
    installWithNode();
    env.set("NUVEMO_RUNTIME_CMD", runtime);
    clearLogs();
  }
  // A failed step ends only this set-up; the test's own checks then fail.
  void installWithNode() {
    codexWriter w;
    auto d = codexDetector().Detect(kCtx);
    ASSERT_TRUE(d.detection);
    EXPECT_TRUE(w.Prepare(kCtx, &*d.detection));
    auto plan = w.Plan(kCtx, configPath());
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_TRUE(w.Commit(kCtx, &*plan, WriteParams{"agt_1", "nvt_x", "http://api.test"}));
  }
  std::string hooksPath() const { return codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0/hooks/hooks.json"; }
  // Looks for the config write request in the RPC log. The log adds up over a test, so call
  // clearLogs before a step whose own requests are to be judged.
  bool trustWritten() const {
    for (const auto& l : logLines("rpc.log")) {
      if (l.find("config/batchWrite") != std::string::npos) return true;
    }
    return false;
  }
  const std::string runtime = fake("nuvemo-runtime");
};

// Covers both ways to be refused before any config is looked at: no runtime found, then a runtime
// whose doctor run exits with 3.
TEST(RuntimeRepair, RefusesWithoutAHealthyRuntime) {
  CodexSandbox sb;
  auto r = RepairPrivateRuntime(kCtx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Nuvemo private runtime is not installed");
  sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
  sb.env.set("FAKE_RUNTIME_DOCTOR_FAIL", "1");
  r = RepairPrivateRuntime(kCtx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "runtime doctor failed: exit status 3: runtime: missing component\nsee diagnosis above");
}

// Runs one table of file contents through the JSON repair. The npx case must stay last, because
// the checks after the loop read the file it leaves behind.
TEST(RuntimeRepair, ClaudeDesktopEntry) {
  CodexSandbox sb;
  const std::string rt = "/opt/nuvemo-runtime";
  const std::string path = sb.path("claude/claude_desktop_config.json");
  const std::string npxEntry =
      R"({"mcpServers":{"nuvemo-memory":{"command":"npx","args":["-y","@nuvemo/memory-mcp@latest"],"env":{"NUVEMO_AGENT_TOKEN":"nvt_a"}},"other":{"command":"x"}},"theme":"dark"})";
  struct Case {
    std::string content;  // empty: no file
    bool repaired;
    std::string message;
  };
  const Case cases[] = {
      {"", false, "config is absent"},
      {R"({"mcpServers":{}})", false, "Nuvemo MCP entry is absent"},
      {R"({"mcpServers":"x"})", false, "Nuvemo MCP entry is absent"},
      {"null", false, "Nuvemo MCP entry is absent"},
      {R"({"mcpServers":{"nuvemo-memory":{"command":"/opt/nuvemo-runtime","args":["mcp"]}}})", false,
       "already current"},
      {"[]", false, ""},
      {npxEntry, true, ""},
  };
  for (const auto& c : cases) {
    // Each case starts without the folder, so an empty content string really means that there is
    // no file.
    fs::remove_all(sb.path("claude"));
    if (!c.content.empty()) writeFile(path, c.content, 0644);
    auto item = repairJSONMCPRuntime("claude-desktop", path, {"mcpServers"}, rt);
    EXPECT_EQ(item.platform, "claude-desktop");
    EXPECT_EQ(item.configPath, path);
    EXPECT_EQ(item.repaired, c.repaired) << c.content;
    // A top-level array is a parse failure, not an absent entry. Only the start of the message is
    // compared, as the rest is the parser's own wording.
    if (c.content == "[]") {
      EXPECT_EQ(item.message.rfind("io: parse-json failed on " + path, 0), 0u) << item.message;
    } else {
      EXPECT_EQ(item.message, c.message) << c.content;
    }
    // A file that wasn't repaired must keep its exact bytes, even where its layout differs from
    // what the writer would produce.
    if (!c.repaired && !c.content.empty()) {
      EXPECT_EQ(readFile(path), c.content);
    }
  }
  // The repair swaps the command and replaces the npx arguments with the single argument mcp. The
  // token, the other server and the theme survive, while the whole file is laid out anew with its
  // keys in sorted order.
  EXPECT_EQ(readFile(path), R"({
  "mcpServers": {
    "nuvemo-memory": {
      "args": [
        "mcp"
      ],
      "command": "/opt/nuvemo-runtime",
      "env": {
        "NUVEMO_AGENT_TOKEN": "nvt_a"
      }
    },
    "other": {
      "command": "x"
    }
  },
  "theme": "dark"
}
)");
  // The file was written with mode 0644, so this shows that the repair narrows the mode of a file
  // that holds a token.
  EXPECT_EQ(fileMode(path), 0600);
}

TEST(RuntimeRepair, LinkedClaudeDesktopSettingsStayALink) {
  CodexSandbox sb;
  const std::string real = sb.path("dotfiles/claude.json");
  writeFile(real, R"({"mcpServers":{"nuvemo-memory":{"command":"npx","args":["-y","@nuvemo/memory-mcp@latest"]}}})",
            0644);
  const std::string link = sb.path("claude/claude_desktop_config.json");
  fs::create_directories(sb.path("claude"));
  fs::create_symlink(real, link);
  // The repair is given the link's path, yet the new content has to land in the file it points to.
  // Replacing the link with a plain file would cut the user's settings off from their real
  // location.
  auto item = repairJSONMCPRuntime("claude-desktop", link, {"mcpServers"}, "/opt/nuvemo-runtime");
  EXPECT_TRUE(item.repaired) << item.message;
  EXPECT_TRUE(fs::is_symlink(link));
  auto doc = codec::parseJSON(readFile(real));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(mcpEntryUsesPrivateRuntime(*(*doc)["mcpServers"].find("nuvemo-memory"), "/opt/nuvemo-runtime"));
}

TEST(RuntimeRepair, CodexEntryAndHooksThenAlreadyCurrent) {
  RepairSandbox sb;
  auto report = RepairPrivateRuntime(kCtx);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->runtimePath, sb.runtime);
  ASSERT_EQ(report->items.size(), 2u);
  // Items come in a fixed order, Claude Desktop first and Codex second, and a host without a
  // config still gets its item.
  EXPECT_EQ(report->items[0].message, "config is absent");
  const RuntimeRepairItem& codex = report->items[1];
  EXPECT_EQ(codex.platform, "codex");
  EXPECT_EQ(codex.configPath, sb.configPath());
  EXPECT_TRUE(codex.repaired);
  EXPECT_EQ(codex.message, "");
  EXPECT_TRUE(sb.trustWritten());
  auto doc = readCodexConfig(sb.configPath());
  ASSERT_TRUE(doc) << doc.error().text();
  const codec::Value& entry = (*doc->tree)["mcp_servers"]["nuvemo"];
  EXPECT_TRUE(mcpEntryUsesPrivateRuntime(entry, sb.runtime));
  // The token written by the install has to survive, since the repair has no new one to put in its
  // place.
  EXPECT_EQ(entry.find("env")->getString("NUVEMO_AGENT_TOKEN"), "nvt_x");
  EXPECT_EQ(fileMode(sb.configPath()), 0600);
  // The node script's name must be gone from the hooks file, which shows that the hooks were
  // changed along with the MCP entry.
  EXPECT_EQ(readFile(sb.hooksPath()).find("hook.mjs"), std::string::npos);

  // Without this the trust request of the first repair would still be in the log and the last
  // check would fail.
  sb.clearLogs();
  report = RepairPrivateRuntime(kCtx);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->items[1].repaired);
  EXPECT_EQ(report->items[1].message, "already current");
  EXPECT_FALSE(sb.trustWritten());
}

// Each case breaks one part of a complete install. The entry and the hooks are repaired
// separately, so an item can be marked repaired and still carry a message about the part that
// didn't work.
TEST(RuntimeRepair, CodexPartialRepairs) {
  struct Case {
    std::string name;
    std::function<void(RepairSandbox&)> arrange;
    bool repaired;
    std::string messageStart;
    bool trustAsked;
  };
  const Case cases[] = {
      {"only the hooks still name node",
       [](RepairSandbox& sb) {
         // Sets the MCP entry to its repaired form by hand, which leaves the hooks as the only
         // thing to change. A failed ASSERT here leaves just this lambda, and the checks in the
         // loop still run.
         auto doc = readCodexConfig(sb.configPath());
         ASSERT_TRUE(doc) << doc.error().text();
         (*doc->tree)["mcp_servers"]["nuvemo"]["command"] = sb.runtime;
         (*doc->tree)["mcp_servers"]["nuvemo"]["args"] = codec::Value::array({"mcp"});
         ASSERT_TRUE(writeCodexConfig(sb.configPath(), *doc->tree, true));
       },
       true, "", true},
      {"hook cache gone", [](RepairSandbox& sb) { fs::remove_all(sb.codexHome + "/plugins"); }, true,
       "MCP repaired; Hook cache not repaired: installed plugin cache missing under ", false},
      {"trust not persisted", [](RepairSandbox& sb) { sb.env.set("FAKE_CODEX_APP_SERVER", "no-persist"); }, true,
       "MCP and Hook repaired; restart Codex and review /hooks: io: trust failed on codex app-server: codex did not "
       "persist trust",
       true},
      {"no Nuvemo entry", [](RepairSandbox& sb) { writeFile(sb.configPath(), "[mcp_servers.other]\ncommand = 'x'\n"); },
       false, "Nuvemo MCP entry is absent", false},
      {"no config", [](RepairSandbox& sb) { fs::remove(sb.configPath()); }, false, "config is absent", false},
  };
  for (const auto& c : cases) {
    // A new sandbox with its own install for each case keeps one case's damage away from the next.
    RepairSandbox sb;
    c.arrange(sb);
    auto item = repairCodexRuntime(kCtx, sb.configPath(), sb.runtime);
    EXPECT_EQ(item.repaired, c.repaired) << c.name;
    // Matches the start of the message, as its end may hold a path. An empty start would match any
    // message, so the next check compares that case in full.
    EXPECT_EQ(item.message.rfind(c.messageStart, 0), 0u) << c.name << ": " << item.message;
    if (c.messageStart.empty()) {
      EXPECT_EQ(item.message, "") << c.name;
    }
    EXPECT_EQ(sb.trustWritten(), c.trustAsked) << c.name;
  }
}

}  // namespace
}  // namespace nuvemo::plugin

namespace nuvemo::plugin {
namespace {

// An install holds the host's lock while it registers and writes the new token: the
// repair waits for it and then edits what the install wrote, never an older copy.
TEST(RuntimeRepair, WaitsForTheHostsInstallLock) {
  testutil::CodexSandbox sb;
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("claude"));
  sb.env.set("NUVEMO_RUNTIME_CMD", testutil::fake("nuvemo-runtime"));
  const std::string config = sb.path("claude/claude_desktop_config.json");
  // Builds configs that differ in nothing but the token, so the token shows whose write the repair
  // started from.
  auto entry = [](const std::string& token) {
    return R"({"mcpServers":{"nuvemo-memory":{"command":"npx","args":["-y","@nuvemo/memory-mcp@latest"],"env":{"NUVEMO_AGENT_TOKEN":")" +
           token + R"("}}}})";
  };
  writeFile(config, entry("nvt_old"));
  const std::string lockDir = sb.path("data");
  fs::create_directories(lockDir);

  // Takes the lock under the same folder and host name that the repair is given below, standing in
  // for a running install.
  sys::LockFile install(InstallLockPath(lockDir, "claude-desktop"));
  ASSERT_TRUE(install.acquire());
  // Starts out as a failure, so a thread that never stored a report can't look like a success.
  base::Result<RuntimeRepairReport> report = base::fail("not run");
  std::thread repair([&] { report = RepairPrivateRuntime(kCtx, lockDir); });
  // Gives the thread time to run, so a repair that ignored the lock would have changed the file by
  // the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT and not ASSERT: returning early with the thread still unjoined would end the whole test
  // program.
  EXPECT_EQ(readFile(config), entry("nvt_old")) << "the repair must not touch the file while the install runs";
  // The new token is written before the lock is released, so the repair must read it once it gets
  // its turn.
  writeFile(config, entry("nvt_new"));  // the install's commit
  install.release();
  // The thread writes the report through a reference, so it may be read only after the join.
  repair.join();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->items.at(0).repaired);
  auto tree = testutil::parsedFile(config);
  codec::Value& written = tree["mcpServers"]["nuvemo-memory"];
  EXPECT_EQ(written["env"].getString("NUVEMO_AGENT_TOKEN"), "nvt_new");
  EXPECT_EQ(written.getString("command"), testutil::fake("nuvemo-runtime"));

  // A lock that is never released ends the repair at its deadline, the file untouched.
  ASSERT_TRUE(install.acquire());
  // That the lock could be taken again shows that the first repair let go of it. With the lock
  // held, the 200 ms limit is what ends this second repair.
  auto [ctx, cancel] = kCtx.withTimeout(std::chrono::milliseconds(200));
  writeFile(config, entry("nvt_held"));
  auto timedOut = RepairPrivateRuntime(ctx, lockDir);
  cancel();
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().is(base::kDeadlineExceeded)) << timedOut.error().text();
  EXPECT_EQ(readFile(config), entry("nvt_held"));
}

}  // namespace
}  // namespace nuvemo::plugin
