// The built executable driven end to end: a sandbox home, the dev backend on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/strings.h"
#include "helper_e2e.h"

namespace nuvemo::plugin {
namespace {

namespace fs = std::filesystem;
using nuvemo::testing::fileMode;
using nuvemo::testing::readFile;
using nuvemo::testing::RunResult;
using nuvemo::testing::writeFile;

// Claude Desktop and WorkBuddy configured in folders of the sandbox home.
struct E2E : testutil::HelperE2E {
  // The base class is fully constructed before this body runs, so path() can be used here. The
  // assignment replaces whatever env held before.
  E2E() {
    env = {{"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", path("claude")}, {"NUVCLI_WORKBUDDY_CONFIG_DIR", path("workbuddy")}};
  }
};

// Gives the exact text of one server entry as it sits two levels deep, with its keys in
// alphabetical order. It starts with the indentation and ends without a comma or newline, so the
// caller adds what follows. A change of indentation or key order in the JSON writer shows up here.
std::string entryText(const std::string& agentId, const std::string& token, const std::string& url) {
  return "    \"nuvemo-memory\": {\n"
         "      \"args\": [\n        \"-y\",\n        \"@nuvemo/memory-mcp@latest\"\n      ],\n"
         "      \"command\": \"npx\",\n"
         "      \"env\": {\n"
         "        \"NUVEMO_AGENT_ID\": \"" +
         agentId +
         "\",\n"
         "        \"NUVEMO_AGENT_TOKEN\": \"" +
         token +
         "\",\n"
         "        \"NUVEMO_API_BASE\": \"" +
         url +
         "\"\n"
         "      }\n"
         "    }";
}

TEST_F(E2E, InstallBothHostsThenList) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  const std::string original = R"({"globalShortcut":"Ctrl+&","scale":2.0})";
  writeFile(path("claude/claude_desktop_config.json"), original, 0644);
  // The folder exists but holds no mcp.json, so the host counts as detected while there is nothing
  // to back up.
  fs::create_directories(path("workbuddy"));

  auto r = run({"plugin", "install", "claude-desktop", "workbuddy", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto out = json(r);
  EXPECT_EQ(codec::writeJSON(*out.find("meta")), R"({"count":2})");
  const auto& installed = out.find("data")->find("installed")->asArray();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].getString("backupPath"), path("claude/claude_desktop_config.json-bak"));
  EXPECT_EQ(installed[1].find("backupPath"), nullptr) << "no backup for a file that did not exist";
  EXPECT_NE(installed[1].find("nextSteps"), nullptr);
  EXPECT_NE(r.err.find("note: tightened " + path("claude/claude_desktop_config.json") + " to 0600"), std::string::npos);

  // The token itself never reaches the output; read it back from the files.
  auto cd = codec::parseJSON(readFile(path("claude/claude_desktop_config.json")));
  std::string cdToken = cd->find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_AGENT_TOKEN");
  // rfind with position 0 can match at the start alone, so this tests that the reported prefix
  // really begins the stored token.
  EXPECT_EQ(cdToken.rfind(installed[0].getString("tokenPrefix"), 0), 0u);
  EXPECT_EQ(readFile(path("claude/claude_desktop_config.json")),
            "{\n  \"globalShortcut\": \"Ctrl+\\u0026\",\n  \"mcpServers\": {\n" +
                entryText(installed[0].getString("agentId"), cdToken, be.url()) + "\n  },\n  \"scale\": 2\n}");
  EXPECT_EQ(fileMode(path("claude/claude_desktop_config.json")), 0600);
  EXPECT_EQ(readFile(path("claude/claude_desktop_config.json-bak")), original);
  EXPECT_EQ(fileMode(path("workbuddy/mcp.json")), 0600);
  EXPECT_FALSE(fs::exists(path("workbuddy/mcp.json-bak")));
  EXPECT_EQ(r.out.find(cdToken), std::string::npos);

  auto marks = fs::directory_iterator(path(".local/share/nuvcli"));
  bool sawMarks = false;
  // The rest of the name after "key-" is not fixed here, so the folder is searched for the prefix
  // and extension. sawMarks makes the test fail when no such file turns up, as the checks inside
  // the loop would then never run.
  for (const auto& e : marks) {
    if (base::startsWith(e.path().filename().string(), "plugin_install_marks.key-") &&
        e.path().extension() == ".json") {
      auto m = codec::parseJSON(readFile(e.path()));
      EXPECT_NE(m->find("claude-desktop"), nullptr);
      EXPECT_NE(m->find("workbuddy"), nullptr);
      sawMarks = true;
    }
  }
  EXPECT_TRUE(sawMarks);

  auto list = run({"plugin", "list", "--format", "json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // `auto` copies the array, so the rows stay valid after the tree that json() returned is gone. A
  // reference could be left dangling here.
  auto platforms = json(list).find("data")->find("platforms")->asArray();
  // Counts the rows that were checked; without it a list lacking both hosts would pass the loop
  // unnoticed.
  size_t installedHosts = 0;
  for (const auto& p : platforms) {
    if (p.getString("platform") != "claude-desktop" && p.getString("platform") != "workbuddy") continue;
    ++installedHosts;
    EXPECT_TRUE(p.find("hasNuvemoEntry")->asBool());
    EXPECT_EQ(p.find("registeredAgent")->getString("localTokenState"), "match") << p.getString("platform");
  }
  EXPECT_EQ(installedHosts, 2u);

  auto wb = readFile(path("workbuddy/mcp.json"));
  auto pos = wb.find("\"nvt_");
  ASSERT_NE(pos, std::string::npos);
  // pos is the opening quote, so pos + 1 is the first character of the token. Eight characters are
  // swapped for eight: nvt_ stays and the next four become zzzz. The JSON remains valid and the
  // token no longer agrees with the registered agent.
  wb.replace(pos + 1, 8, "nvt_zzzz");
  writeFile(path("workbuddy/mcp.json"), wb, 0600);
  auto text = run({"plugin", "list", "--format", "text"});
  ASSERT_EQ(text.exitCode, 0);
  auto lines = base::split(text.out, "\n");
  // The spaces after the name are part of the match, so a host whose name merely begins the same
  // way is not picked up.
  auto cdLine = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return base::startsWith(l, "✓ claude-desktop  "); });
  ASSERT_NE(cdLine, lines.end()) << text.out;
  EXPECT_FALSE(base::endsWith(*cdLine, "token:mismatch")) << *cdLine;
  auto wbLine = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return base::startsWith(l, "✓ workbuddy "); });
  ASSERT_NE(wbLine, lines.end()) << text.out;
  EXPECT_TRUE(base::endsWith(*wbLine, ") token:mismatch")) << *wbLine;
}

TEST_F(E2E, LocalFailuresNeverReachTheBackend) {
  ASSERT_GT(be.port(), 0);
  // Cut off after the colon, so parsing fails. Of the three platforms this one and the unknown
  // "Codex" fail while workbuddy succeeds, which gives "2 of 3" and exit code 1 despite one
  // finished install.
  writeFile(path("claude/claude_desktop_config.json"), "{\"mcpServers\": ", 0644);
  fs::create_directories(path("workbuddy"));
  auto r = run({"plugin", "install", "claude-desktop", "workbuddy", "Codex", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  codec::Value body = json(r);
  const codec::Value* err = body.find("error");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->getString("type"), "conflict");
  EXPECT_EQ(err->getString("message"), "2 of 3 platform(s) failed to install");
  EXPECT_EQ(err->getString("hint"), "See error.detail.failed for per-platform reasons; retry that platform alone");
  const auto& failed = err->find("detail")->find("failed")->asArray();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].find("error")->getString("message").rfind("parse-json failed on ", 0), 0u);
  EXPECT_EQ(failed[1].find("error")->getString("message"), "unknown platform \"Codex\"");
  EXPECT_EQ(err->find("detail")->find("installed")->asArray().size(), 1u);
  // The backend knows just the host that succeeded: a config that cannot be parsed and an unknown
  // name are both caught before an agent is registered for them.
  EXPECT_EQ(registered(), std::vector<std::string>{"workbuddy"});
  EXPECT_EQ(readFile(path("claude/claude_desktop_config.json")), "{\"mcpServers\": ");
  EXPECT_EQ(r.out.find("\"ok\": true"), std::string::npos) << "the report is not printed on failure";
}

TEST_F(E2E, DryRunMakesNoRequest) {
  // Atomic because the handler runs on the server's thread while the test reads the count. It is
  // declared before the server, which captures it by reference, so it is destroyed after it.
  std::atomic<int> requests{0};
  nuvemo::testing::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 500;
  });
  // Only the Claude Desktop folder is made. It gets a planned entry, while workbuddy is skipped as
  // not detected without a question being asked.
  fs::create_directories(path("claude"));
  auto r = runAt(server.url(), {"plugin", "install", "claude-desktop", "workbuddy", "--dry-run", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(requests.load(), 0);
  EXPECT_NE(r.out.find("\"agentId\": \"agt_\\u003cdry-run\\u003e\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"reason\": \"not detected\""), std::string::npos) << "workbuddy is absent, from a pipe";
  EXPECT_FALSE(fs::exists(path("claude/claude_desktop_config.json")));
  // The data folder itself may or may not exist after a dry run; what must not appear in it is a
  // marks file.
  if (fs::exists(path(".local/share/nuvcli"))) {
    for (const auto& e : fs::directory_iterator(path(".local/share/nuvcli"))) {
      EXPECT_FALSE(base::startsWith(e.path().filename().string(), "plugin_install_marks")) << e.path();
    }
  }
}

TEST_F(E2E, PromptOnATerminal) {
  ASSERT_GT(be.port(), 0);
  // The workbuddy folder does not exist, which is what brings up the question. Declining counts as
  // a skip and not as a failure, so the exit code is 0.
  auto no = runAt(be.url(), {"plugin", "install", "workbuddy"}, "n\n", true);
  EXPECT_EQ(no.exitCode, 0) << no.out << no.err;
  EXPECT_NE(no.err.find("WorkBuddy not detected on this machine. Continue anyway? [y/N]: "), std::string::npos)
      << no.err;
  EXPECT_NE(no.out.find("—  workbuddy skipped: not detected\n"), std::string::npos) << no.out;

  // Runs in the same sandbox: the refusal left the host undetected, so the question comes up
  // again. The single registration at the end therefore belongs to this run and shows that the
  // first made none.
  auto yes = runAt(be.url(), {"plugin", "install", "workbuddy"}, "y\n", true);
  EXPECT_EQ(yes.exitCode, 0) << yes.out << yes.err;
  EXPECT_NE(yes.out.find("✓ workbuddy  agent=agt_"), std::string::npos) << yes.out;
  EXPECT_NE(yes.out.find("  → open WorkBuddy's MCP management dialog"), std::string::npos);
  EXPECT_NE(yes.out.find("\nRestart the affected Agent for the changes to take effect.\n"), std::string::npos);
  EXPECT_EQ(registered(), std::vector<std::string>{"workbuddy"});
}

// Wrong arguments end with exit code 2, unlike the 1 of a failed install, and register nothing.
TEST_F(E2E, ArgumentRules) {
  auto none = run({"plugin", "install", "--format", "json"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.out.find("requires at least 1 arg(s), only received 0"), std::string::npos) << none.out;
  // Two spaces satisfy the check for at least one argument, so this reaches the later check that
  // rejects a blank name.
  auto blank = run({"plugin", "install", "  ", "--format", "json"});
  EXPECT_EQ(blank.exitCode, 2);
  EXPECT_NE(blank.out.find("platform name is empty"), std::string::npos) << blank.out;
  EXPECT_TRUE(registered().empty());
}

}  // namespace
}  // namespace nuvemo::plugin
