// The demo's sequence, checked: a home holding all twelve agent hosts (scripts/demo-home.sh),
// the built executable listing them, installing all twelve in one command against the dev
// backend, listing them again, then scanning and importing under the tokens it wrote.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "demo_home_e2e.h"

namespace nuvemo::plugin {
namespace {

TEST_F(AllHostsE2E, ListInstallAllTwelveListScanAndImport) {
  // Before: every host is found, none holds a Nuvemo entry or a cloud agent.
  auto before = listed();
  ASSERT_EQ(before.size(), kHosts.size());
  for (const auto& h : kHosts) {
    ASSERT_TRUE(before.count(h)) << h;
    EXPECT_FALSE(before[h].find("hasNuvemoEntry")->asBool()) << h;
    EXPECT_EQ(before[h].find("registeredAgent"), nullptr) << h;
  }

  std::vector<std::string> install{"plugin", "install"};
  install.insert(install.end(), kHosts.begin(), kHosts.end());
  install.insert(install.end(), {"--no-prompt", "--format", "json"});
  RunResult r = run(install);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Value out = json(r);
  std::map<std::string, std::string> agentOf, tokenPrefixOf;
  for (const auto& i : out.find("data")->find("installed")->asArray()) {
    agentOf[i.getString("platform")] = i.getString("agentId");
    tokenPrefixOf[i.getString("platform")] = i.getString("tokenPrefix");
    EXPECT_TRUE(fs::exists(i.getString("configPath"))) << i.getString("platform");
  }
  EXPECT_EQ(agentOf.size(), kHosts.size()) << r.out;

  // After: every host has its entry and the agent the install registered. Where the helper
  // reads a host's token back, it matches that agent; the other hosts' files hold it.
  auto after = listed();
  const std::map<std::string, std::string> tokenFiles{{"cursor", ".cursor/mcp.json"},
                                                      {"devin", ".config/devin/mcp_config.json"},
                                                      {"dsh", ".dsh/.env"},
                                                      {"opencode", ".config/opencode/opencode.json"}};
  for (const auto& h : kHosts) {
    const Value& p = after[h];
    EXPECT_TRUE(p.find("hasNuvemoEntry") && p.find("hasNuvemoEntry")->asBool()) << h;
    const Value* agent = p.find("registeredAgent");
    ASSERT_NE(agent, nullptr) << h;
    EXPECT_EQ(agent->getString("id"), agentOf[h]) << h;
    if (auto f = tokenFiles.find(h); f != tokenFiles.end()) {
      EXPECT_TRUE(contains(file(f->second), tokenPrefixOf[h])) << h;
    } else {
      EXPECT_EQ(agent->getString("localTokenState"), "match") << h;
    }
  }

  // The user's own entries stay beside Nuvemo's.
  struct Kept {
    const char* file;
    const char* users;
    const char* ours;
  } kept[] = {
      {".config/claude-desktop/claude_desktop_config.json", "server-filesystem", "nuvemo-memory"},
      {".codex/config.toml", "[mcp_servers.docs]", "[mcp_servers.nuvemo"},
      {".cursor/mcp.json", "gh-mcp", "nuvemo-memory"},
      {".cursor/hooks.json", "./my-stop-hook.sh", "@nuvemo/"},
      {".dsh/profiles/headless/cordis.patch.yml", "id: theme", "# >>> nuvemo-memory managed by nuvcli"},
      {".hermes/config.yaml", "model: local-7b  # the fast one", "provider: nuvemo"},
      {".openclaw/openclaw.json", "local/qwen", "nuvemo"},
      {".config/opencode/opencode.json", "tokyonight", "nuvemo-memory"},
      {".tansy/config.json", "\"model\"", "nuvemo-memory"},
  };
  for (const auto& k : kept) {
    std::string text = file(k.file);
    EXPECT_TRUE(contains(text, k.users)) << k.file << "\n" << text;
    EXPECT_TRUE(contains(text, k.ours)) << k.file << "\n" << text;
  }

  // Scan sees the sessions of four sources and the memory note; run uploads them all.
  r = run({"import", "conversations", "scan", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> scanned;
  Value scan = json(r);
  for (const auto& it : scan.find("data")->find("items")->asArray()) scanned.insert(it.getString("platform"));
  const std::set<std::string> sources{"claude-code", "codex", "kimicode", "markdown", "openclaw"};
  EXPECT_EQ(scanned, sources);

  std::vector<std::string> importArgs{"import", "conversations", "run", "--no-prompt", "--format", "json"};
  for (const auto& s : sources) importArgs.insert(importArgs.end(), {"--platform", s});
  r = run(importArgs);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;

  // Each conversation was stored under the agent of the host whose token it was sent with;
  // the memory note belongs to Claude Code.
  Value state = backendTree();
  std::map<std::string, std::string> expected{
      {"import-claude-code-0b6f6c1e-cart", agentOf["claude-code"]},
      {"import-claude-code-5d1e22aa-deploy", agentOf["claude-code"]},
      {"import-kimicode-session_demo", agentOf["kimicode"]},
      {"import-openclaw-openclaw-demo", agentOf["openclaw"]},
  };
  const Value* conversations = state.find("conversations");
  ASSERT_NE(conversations, nullptr);
  EXPECT_EQ(conversations->asObject().size(), 6u);
  for (const auto& [id, agent] : expected) {
    const Value* c = conversations->find(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->getString("agentId"), agent) << id;
  }
  std::map<std::string, int> perAgent;
  for (const auto& [id, c] : conversations->asObject()) perAgent[c.getString("agentId")]++;
  EXPECT_EQ(perAgent[agentOf["claude-code"]], 3);  // two sessions and the note
  EXPECT_EQ(perAgent[agentOf["codex"]], 1);

  // Nothing is left to import.
  r = run(importArgs);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "skipped 6 previously imported session(s)")) << r.err;
  EXPECT_EQ(backendTree().find("conversations")->asObject().size(), 6u);
}

}  // namespace
}  // namespace nuvemo::plugin
