// config.toml as the user wrote it: install, runtime repair and removal change only the
// tables the integration owns.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/toml.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/runtime_repair.h"

namespace nuvemo::plugin {
namespace {

using testutil::CodexSandbox;
using testutil::fake;

const WriteParams kParams{"agt_1", "nvt_secret", "http://api.test"};

const std::string kUserConfig =
    "# Codex settings, edited by hand\n"
    "model = \"gpt-5\"            # the default model\n"
    "approval_policy = \"on-request\"\n"
    "\n"
    "\n"
    "# servers I use every day\n"
    "[mcp_servers.docs]\n"
    "command = \"docs-mcp\"\n"
    "args = [\n"
    "  \"--port\", \"0\",  # any free port\n"
    "]\n"
    "\n"
    "[profiles.fast]   # for quick questions\n"
    "model = \"gpt-5-mini\"\n"
    "\n"
    "# end of my settings\n";

base::Status installWith(codexWriter& w) {
  auto d = codexDetector().Detect(kCtx);
  if (d.err) return base::fail(d.err);
  if (auto st = w.Prepare(kCtx, &*d.detection); !st) return st;
  auto plan = w.Plan(kCtx, d.detection->configPath);
  if (!plan) return base::fail(plan.error());
  auto commit = w.Commit(kCtx, &*plan, kParams);
  if (!commit) return base::fail(commit.error());
  return w.Verify(kCtx, &*commit);
}

// The document `text` reads as, minus the tables at the given top-level keys.
codec::Value without(const std::string& text, std::initializer_list<const char*> keys) {
  auto parsed = codec::parseTOML(text);
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return codec::Value();
  codec::Value tree = *parsed;
  for (const char* k : keys) tree.asObject().erase(k);
  return tree;
}

// The text without the hashes Codex writes into its trust entries, which a re-trust changes.
std::string withoutTrustHashes(const std::string& text) {
  std::string out;
  for (const auto& line : base::split(text, "\n")) {
    if (!line.starts_with("trusted_hash = ") && !line.starts_with("trusted_content_hash = ")) out += line + "\n";
  }
  return out;
}

TEST(CodexConfigEdit, InstallRepairAndRemoveChangeOnlyTheOwnedTables) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_NODE_CMD", fake("node"));
  writeFile(sb.configPath(), kUserConfig, 0600);

  codexWriter w;
  ASSERT_TRUE(installWith(w));
  const std::string installed = readFile(sb.configPath());
  ASSERT_TRUE(installed.starts_with(kUserConfig)) << installed;
  const std::string npxBlock =
      "[mcp_servers.nuvemo]\nargs = ['-y', '@nuvemo/memory-mcp@latest']\ncommand = 'npx'\n\n"
      "[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_ID = 'agt_1'\nNUVEMO_AGENT_TOKEN = 'nvt_secret'\n"
      "NUVEMO_API_BASE = 'http://api.test'\n";
  EXPECT_TRUE(installed.ends_with("\n\n" + npxBlock)) << installed;
  // The plugin table `codex plugin add` wrote is replaced where it stands.
  EXPECT_NE(installed.find("\n\n[plugins.'nuvemo@nuvemo']\nenabled = true\n\n[hooks.state]\n"), std::string::npos)
      << installed;
  EXPECT_TRUE(sb.notices.str().find("warning:") == std::string::npos) << sb.notices.str();

  // The runtime repair replaces the server table where it stands (and Codex renews its
  // trust entries for the rewritten hooks).
  sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
  auto report = RepairPrivateRuntime(kCtx);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->items[1].repaired) << report->items[1].message;
  std::string runtimeBlock = base::replaceAll(npxBlock, "args = ['-y', '@nuvemo/memory-mcp@latest']\ncommand = 'npx'",
                                              "args = ['mcp']\ncommand = '" + fake("nuvemo-runtime") + "'");
  std::string repaired = readFile(sb.configPath());
  EXPECT_EQ(withoutTrustHashes(repaired), withoutTrustHashes(base::replaceAll(installed, npxBlock, runtimeBlock)));
  EXPECT_NE(repaired, installed);

  // Removal takes the owned tables out, and the trust Codex kept for our hooks; what stays
  // is the user's file, whose backup still holds it as it was before the install.
  auto removed = w.Remove(kCtx, sb.configPath());
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  std::string after = readFile(sb.configPath());
  ASSERT_TRUE(after.starts_with(kUserConfig)) << after;
  auto parsedRest = codec::parseTOML(after.substr(kUserConfig.size()));
  ASSERT_TRUE(parsedRest) << after;
  EXPECT_TRUE(parsedRest->asObject().empty()) << after;
  EXPECT_EQ(without(after, {}), *codec::parseTOML(kUserConfig));
  EXPECT_EQ(readFile(sb.configPath() + "-bak"), kUserConfig);
}

TEST(CodexConfigEdit, EntriesInAFormATableEditCannotReplaceAreRewrittenWhole) {
  struct Case {
    std::string name, config;
    bool carriesToken;  // then the file is ours already and no backup keeps the old token
  };
  const Case cases[] = {
      {"inline table", "# mine\nmcp_servers = { nuvemo = { command = \"npx\" } }\n", false},
      {"dotted keys", "# mine\n[mcp_servers]\nnuvemo.command = \"npx\"\nnuvemo.env.NUVEMO_AGENT_TOKEN = \"nvt_old\"\n",
       true},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    writeFile(sb.configPath(), c.config);
    codexWriter w;
    auto plan = w.Plan(kCtx, sb.configPath());
    ASSERT_TRUE(plan) << c.name;
    auto commit = w.Commit(kCtx, &*plan, kParams);
    ASSERT_TRUE(commit) << c.name << ": " << commit.error().text();
    std::string text = readFile(sb.configPath());
    EXPECT_EQ(text.find("# mine"), std::string::npos) << c.name;
    auto doc = codec::parseTOML(text);
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ((*doc)["mcp_servers"]["nuvemo"]["env"].getString("NUVEMO_AGENT_TOKEN"), "nvt_secret") << c.name;
    EXPECT_EQ((*doc)["mcp_servers"]["nuvemo"].find("env")->asObject().size(), 3u) << c.name;
    EXPECT_NE(
        sb.notices.str().find("warning: rewrote " + sb.configPath() +
                              " whole, so its comments and layout were not kept: toml: \"mcp_servers\".\"nuvemo\" "
                              "is written as an inline table or dotted keys"),
        std::string::npos)
        << c.name << ": " << sb.notices.str();
    if (c.carriesToken) {
      EXPECT_FALSE(fs::exists(sb.configPath() + "-bak")) << c.name;
    } else {
      EXPECT_EQ(readFile(sb.configPath() + "-bak"), c.config) << c.name;
    }
  }
}

}  // namespace
}  // namespace nuvemo::plugin
