// `plugin uninstall` driven through the built executable: a sandbox home, three hosts
// installed against the dev backend, then taken out again.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "base/strings.h"
#include "helper_e2e.h"

namespace nuvemo::plugin {
namespace {

namespace fs = std::filesystem;
using nuvemo::testing::readFile;
using nuvemo::testing::RunResult;
using nuvemo::testing::writeFile;

// Claude Desktop and WorkBuddy configured in folders of the sandbox home.
struct UninstallE2E : testutil::HelperE2E {
  UninstallE2E() {
    // Cursor gets no override, so its files are looked for under .cursor in the sandbox home.
    env = {{"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", path("claude")}, {"NUVCLI_WORKBUDDY_CONFIG_DIR", path("workbuddy")}};
  }

  // platform → connection status of its agent at the backend.
  std::map<std::string, std::string> agentStatus() {
    // Keyed by platform, so a second agent of the same platform would replace the first.
    // Unparsable state or a missing agents list gives an empty map, and a lookup such as
    // agentStatus()["workbuddy"] then yields "", which matches neither status the tests expect.
    std::map<std::string, std::string> out;
    auto state = codec::parseJSON(backendState());
    if (!state || state->find("agents") == nullptr) return out;
    for (const auto& a : state->find("agents")->asArray())
      out[a.getString("platform")] = a.getString("connectionStatus");
    return out;
  }
  // Returns the first install-marks file found, or a default Value when there is none. Directory
  // order is unspecified, so this counts on the sandbox holding a single such file, that is, on
  // one API key per test.
  codec::Value marks() {
    for (const auto& e : fs::directory_iterator(path(".local/share/nuvcli"))) {
      std::string name = e.path().filename().string();
      if (base::startsWith(name, "plugin_install_marks.key-") && e.path().extension() == ".json") {
        auto m = codec::parseJSON(readFile(e.path()));
        // EXPECT, since ASSERT expands to a bare return and does not compile in a function that
        // returns a value.
        EXPECT_TRUE(m) << e.path();
        return m ? *m : codec::Value();
      }
    }
    return codec::Value();
  }
  // Maps each regular file under the home to its full content. Comparing two such maps shows
  // created, deleted and edited files, but not changed modes, timestamps or empty directories.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) {
      if (e.is_regular_file()) out[e.path().string()] = readFile(e.path());
    }
    return out;
  }
};

TEST_F(UninstallE2E, InstallThreeHostsUninstallTwo) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  // Each seeded file holds something foreign that has to survive: a server entry, a hook, and an
  // unrelated top-level key, "scale".
  writeFile(path("claude/claude_desktop_config.json"), R"({"mcpServers":{"fs":{"command":"fs-mcp"}},"scale":2})", 0644);
  writeFile(path(".cursor/mcp.json"), R"({"mcpServers":{"git":{"command":"git-mcp"}}})", 0644);
  writeFile(path(".cursor/hooks.json"), R"({"version":1,"hooks":{"stop":[{"command":"./my-stop.sh"}]}})", 0644);
  // WorkBuddy starts with an empty folder, so its mcp.json is entirely the install's work.
  fs::create_directories(path("workbuddy"));

  auto inst = run({"plugin", "install", "claude-desktop", "workbuddy", "cursor", "--format", "json"});
  ASSERT_EQ(inst.exitCode, 0) << inst.out << inst.err;
  std::map<std::string, std::string> agentOf;
  // Kept in a named variable because the loop walks a reference into it; a temporary in the range
  // expression could be gone before the first iteration.
  const codec::Value installed = json(inst);
  for (const auto& e : installed.find("data")->find("installed")->asArray()) {
    agentOf[e.getString("platform")] = e.getString("agentId");
  }
  ASSERT_EQ(agentOf.size(), 3u) << inst.out;
  // Taken before any uninstall, as the baseline for the one host that is not named in the later
  // commands.
  const std::string workbuddyAfterInstall = readFile(path("workbuddy/mcp.json"));

  // A dry run lists what would go and changes nothing, here or at the backend.
  auto filesBefore = files();
  // Local files and backend state are captured separately, since a dry run could leave one alone
  // and still change the other.
  auto stateBefore = backendState();
  auto dry = run({"plugin", "uninstall", "claude-desktop", "cursor", "--dry-run", "--format", "json"});
  ASSERT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  // The dereference copies the member out before the temporary document dies at the end of the
  // statement.
  auto dryData = *json(dry).find("data");
  EXPECT_TRUE(dryData.find("dryRun")->asBool());
  ASSERT_EQ(dryData.find("removed")->asArray().size(), 2u);
  EXPECT_EQ(files(), filesBefore);
  EXPECT_EQ(backendState(), stateBefore);

  auto un = run({"plugin", "uninstall", "claude-desktop", "cursor", "--yes", "--format", "json"});
  ASSERT_EQ(un.exitCode, 0) << un.out << un.err;
  auto out = json(un);
  EXPECT_EQ(codec::writeJSON(*out.find("meta")), R"({"count":2})");
  const auto& removed = out.find("data")->find("removed")->asArray();
  ASSERT_EQ(removed.size(), 2u);
  // Entries come back in the order the platforms were named, so index 0 is claude-desktop and
  // index 1 is cursor.
  EXPECT_EQ(removed[0].getString("platform"), "claude-desktop");
  EXPECT_EQ(removed[0].getString("disconnectedAgent"), agentOf["claude-desktop"]);
  EXPECT_EQ(removed[0].getString("backupPath"), path("claude/claude_desktop_config.json-bak"));
  EXPECT_EQ(removed[1].getString("disconnectedAgent"), agentOf["cursor"]);
  // With nothing to warn about the key is absent, not an empty array.
  EXPECT_EQ(removed[0].find("warnings"), nullptr) << un.out;

  // The user's own entries stay; ours are gone.
  EXPECT_EQ(readFile(path("claude/claude_desktop_config.json")),
            "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"fs-mcp\"\n    }\n  },\n  \"scale\": 2\n}");
  EXPECT_EQ(readFile(path(".cursor/mcp.json")),
            "{\n  \"mcpServers\": {\n    \"git\": {\n      \"command\": \"git-mcp\"\n    }\n  }\n}");
  auto hooks = codec::parseJSON(readFile(path(".cursor/hooks.json")));
  ASSERT_TRUE(hooks);
  // Only the stop event is compared in full; the text search on the next line covers the rest of
  // the file for leftover entries of ours.
  EXPECT_EQ(codec::writeJSON(*hooks->find("hooks")->find("stop")), R"([{"command":"./my-stop.sh"}])");
  EXPECT_EQ(readFile(path(".cursor/hooks.json")).find("@nuvemo"), std::string::npos);
  EXPECT_FALSE(fs::exists(path(".cursor/nuvemo.env")));
  EXPECT_EQ(readFile(path("workbuddy/mcp.json")), workbuddyAfterInstall);

  EXPECT_EQ(agentStatus(),
            (std::map<std::string, std::string>{
                {"claude-desktop", "disconnected"}, {"cursor", "disconnected"}, {"workbuddy", "connected"}}));
  // Marks hold an array of spans per platform, and the last one is checked. A closed span has a
  // non-empty "to"; an open one has no "to" member at all.
  auto m = marks();
  for (const char* p : {"claude-desktop", "cursor"}) {
    ASSERT_NE(m.find(p), nullptr) << p;
    EXPECT_NE(m.find(p)->asArray().back().getString("to"), "") << p << " span closed";
  }
  EXPECT_EQ(m.find("workbuddy")->asArray().back().find("to"), nullptr) << "workbuddy's span stays open";

  auto list = run({"plugin", "list", "--format", "json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const codec::Value listed = json(list);
  for (const auto& p : listed.find("data")->find("platforms")->asArray()) {
    std::string name = p.getString("platform");
    // Platforms this test did not install are passed over, so nothing is assumed about their
    // registeredAgent.
    if (!agentOf.count(name)) continue;
    // One flag drives both expectations: workbuddy keeps its entry and stays connected, the other
    // two have neither.
    bool kept = name == "workbuddy";
    EXPECT_EQ(p.find("hasNuvemoEntry")->asBool(), kept) << name;
    EXPECT_EQ(p.find("registeredAgent")->getString("connectionStatus"), kept ? "connected" : "disconnected") << name;
  }

  // Taken out already: skipped, and the command still succeeds.
  auto again = run({"plugin", "uninstall", "claude-desktop", "--yes", "--format", "text"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "—  claude-desktop skipped: nothing to remove\n");
}

TEST_F(UninstallE2E, AsksOnceOnATerminalAndRefusesWithoutOne) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  fs::create_directories(path("workbuddy"));
  fs::create_directories(path(".cursor"));
  ASSERT_EQ(run({"plugin", "install", "workbuddy", "cursor", "--format", "json"}).exitCode, 0);
  // This snapshot serves both the declined and the interrupted run below, as neither may change a
  // file.
  auto before = files();

  // Without a terminal nobody can answer, so the command refuses with exit code 2 instead of
  // assuming consent.
  auto piped = run({"plugin", "uninstall", "workbuddy", "--format", "json"});
  EXPECT_EQ(piped.exitCode, 2) << piped.out;
  auto err = *json(piped).find("error");
  EXPECT_EQ(err.getString("type"), "invalid_args");
  EXPECT_EQ(err.getString("message"), "refusing to uninstall without confirmation: standard input is not a terminal");
  EXPECT_EQ(err.getString("hint"), "Pass --yes to confirm, e.g. `nuvcli plugin uninstall workbuddy --yes`");

  // Declining is a success that removed nothing.
  auto no = runAt(be.url(), {"plugin", "uninstall", "workbuddy", "cursor"}, "n\n", true);
  EXPECT_EQ(no.exitCode, 0) << no.out << no.err;
  EXPECT_NE(no.err.find("Remove the Nuvemo integration from:\n  WorkBuddy — " + path("workbuddy/mcp.json") +
                        "\n  Cursor — " + path(".cursor/mcp.json") + "\nContinue? [y/N]: "),
            std::string::npos)
      << no.err;
  EXPECT_TRUE(base::endsWith(no.err, "Uninstall declined: nothing was removed.\n")) << no.err;
  // The terminal echoes the typed answer before the report.
  EXPECT_TRUE(base::endsWith(
      no.out, "—  workbuddy skipped: declined at the prompt\n—  cursor skipped: declined at the prompt\n"))
      << no.out;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(agentStatus()["workbuddy"], "connected");

  // Ctrl-C at the question ends at once, on a fresh line, as cancelled.
  nuvemo::testing::RunOptions interrupted;
  interrupted.env = runEnv(be.url());
  interrupted.stdoutIsTTY = interrupted.stderrIsTTY = true;
  interrupted.signal = SIGINT;
  // The signal waits for the prompt text, so it arrives while the question is open and not during
  // start-up.
  interrupted.signalAfter = "Continue? [y/N]: ";
  auto cancelled = nuvemo::testing::runProcess({NUVEMO_EXE, "plugin", "uninstall", "workbuddy"}, interrupted);
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(cancelled.exitCode, 130) << cancelled.out;
  EXPECT_TRUE(base::endsWith(cancelled.out, "Continue? [y/N]: \nerror: operation cancelled\n")) << cancelled.out;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(agentStatus()["workbuddy"], "connected");

  // Platform names are case-sensitive: "Cursor" is unknown while "workbuddy" is valid. One of the
  // two fails, so the exit code is 1, yet the valid one is still removed.
  auto yes = runAt(be.url(), {"plugin", "uninstall", "workbuddy", "Cursor"}, "y\n", true);
  EXPECT_EQ(yes.exitCode, 1) << yes.out << yes.err;
  EXPECT_NE(yes.err.find("error: 1 of 2 platform(s) failed to uninstall\n"), std::string::npos) << yes.err;
  // The whole mcpServers member is gone, not just our entry, because nothing else was left in it.
  EXPECT_FALSE(codec::parseJSON(readFile(path("workbuddy/mcp.json")))->find("mcpServers"));
  EXPECT_EQ(agentStatus()["workbuddy"], "disconnected") << "the known platform was still taken out";

  // Cursor is still installed here, since the misspelt name above never reached it. --no-prompt
  // counts as consent, so this run succeeds where the piped one was refused.
  auto noPrompt = run({"plugin", "uninstall", "cursor", "--no-prompt", "--format", "text"});
  EXPECT_EQ(noPrompt.exitCode, 0) << noPrompt.out << noPrompt.err;
  EXPECT_TRUE(base::startsWith(noPrompt.out, "✓ cursor  removed  config=" + path(".cursor/mcp.json"))) << noPrompt.out;
}

TEST_F(UninstallE2E, BackendGoneAfterInstallStillRemovesLocally) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  fs::create_directories(path("workbuddy"));
  ASSERT_EQ(run({"plugin", "install", "workbuddy", "--format", "json"}).exitCode, 0);
  // Only the address given to the command is dead. The dev backend keeps running, so its state can
  // still be read afterwards.
  std::string down = "http://127.0.0.1:" + std::to_string(nuvemo::testing::closedPort());

  auto r = runAt(down, {"plugin", "uninstall", "workbuddy", "--yes", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // entry and warnings below are references into this value, so it has to outlive them.
  const codec::Value body = json(r);
  const auto& entry = body.find("data")->find("removed")->asArray().at(0);
  EXPECT_EQ(entry.find("disconnectedAgent"), nullptr);
  const auto& warnings = entry.find("warnings")->asArray();
  // Exactly one warning: when the lookup fails there is no agent id, so no disconnect is tried and
  // no second complaint follows.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(base::startsWith(warnings[0].asString(), "could not look up the cloud agent for workbuddy: ")) << r.out;
  EXPECT_EQ(codec::parseJSON(readFile(path("workbuddy/mcp.json")))->find("mcpServers"), nullptr);
  // The backend never heard of the removal, so it goes on showing the agent as connected.
  EXPECT_EQ(agentStatus()["workbuddy"], "connected");

  // A run whose time is up before it starts touches nothing and says it was cancelled.
  ASSERT_EQ(run({"plugin", "install", "workbuddy", "--format", "json"}).exitCode, 0);
  auto before = files();
  // A limit of one nanosecond has passed before any work can begin. The result is the same exit
  // code as Ctrl-C, though no signal was sent.
  auto late = run({"plugin", "uninstall", "workbuddy", "--yes", "--timeout", "1ns", "--format", "json"});
  EXPECT_EQ(late.exitCode, 130) << late.out << late.err;
  EXPECT_EQ(json(late).find("error")->getString("type"), "cancelled");
  EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace nuvemo::plugin
