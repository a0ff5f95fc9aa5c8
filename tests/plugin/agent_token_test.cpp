#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "plugin/agenttoken/resolve.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin::agenttoken {
namespace {

using nuvemo::testing::writeFile;
using testutil::Sandbox;

// The token Resolve finds for platform, else its error's text: a lookup that fails fails the
// comparison, not the whole test binary.
std::string resolved(const std::string& platform) {
  auto got = Resolve(platform);
  return got ? *got : got.error().text();
}

TEST(EnvFileToken, LineRules) {
  Sandbox sb;
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // the token, or the error text with PATH for the file
  };
  const Case cases[] = {
      {"written layout",
       "# Managed by nuvcli plugin install claude-code — do not edit by hand.\n# c\n# c\n# c\n"
       "NUVEMO_API_BASE=https://x\nNUVEMO_AGENT_ID=agt_1\nNUVEMO_AGENT_TOKEN=nvt_line7\n",
       "nvt_line7"},
      {"export and quotes", "export NUVEMO_AGENT_TOKEN=\"nvt_quoted\"\n", "nvt_quoted"},
      {"two spaces after export", "export  NUVEMO_AGENT_TOKEN=nvt_no\nNUVEMO_AGENT_TOKEN=nvt_yes", "nvt_yes"},
      {"space before equals", "NUVEMO_AGENT_TOKEN =nvt_no\n", "NUVEMO_AGENT_TOKEN not found in PATH"},
      {"mixed quotes", "NUVEMO_AGENT_TOKEN=\"'nvt_bare'\"\n", "nvt_bare"},
      {"inner quotes stay", "NUVEMO_AGENT_TOKEN=nvt_a\"b\n", "nvt_a\"b"},
      {"comment stays", "NUVEMO_AGENT_TOKEN=nvt_x # note\n", "nvt_x # note"},
      {"commented out", "# NUVEMO_AGENT_TOKEN=nvt_old\n", "NUVEMO_AGENT_TOKEN not found in PATH"},
      {"first line decides", "NUVEMO_AGENT_TOKEN=  \nNUVEMO_AGENT_TOKEN=nvt_later\n",
       "NUVEMO_AGENT_TOKEN is empty in PATH"},
      {"only quotes", "NUVEMO_AGENT_TOKEN=\"\"\n", "NUVEMO_AGENT_TOKEN is empty in PATH"},
      {"wrong case", "nuvemo_agent_token=nvt_x\n", "NUVEMO_AGENT_TOKEN not found in PATH"},
      {"crlf", "NUVEMO_AGENT_TOKEN=nvt_crlf\r\n", "nvt_crlf"},
      {"long line first", std::string(70000, 'x') + "\nNUVEMO_AGENT_TOKEN=nvt_x\n", "bufio.Scanner: token too long"},
  };
  for (const auto& c : cases) {
    std::string path = sb.path(std::string(c.name) + ".env");
    writeFile(path, c.content);
    auto got = readTokenFromEnvFile(path);
    std::string want = base::replaceAll(c.want, "PATH", path);
    EXPECT_EQ(got ? *got : got.error().text(), want) << c.name;
  }
  auto missing = readTokenFromEnvFile(sb.path("none.env"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(base::kNotExist));
}

TEST(ResolveToken, ConfigFilesPerPlatform) {
  Sandbox sb;
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("cd"));
  sb.env.set("NUVCLI_WORKBUDDY_CONFIG_DIR", sb.path("wb"));
  sb.env.set("NUVCLI_TANSY_CONFIG_DIR", sb.path("tansy"));
  sb.env.set("OPENCLAW_CONFIG_DIR", sb.path("oc"));
  sb.env.set("NUVCLI_CODEX_CONFIG_DIR", sb.path("codex"));
  sb.env.set("CODEX_HOME", sb.path("codex-home"));
  struct Case {
    const char* platform;
    const char* file;
    std::string content;
    std::string want;
  };
  const std::string cd = sb.path("cd/claude_desktop_config.json");
  const Case cases[] = {
      {"claude-desktop", "cd/claude_desktop_config.json",
       R"({"mcpServers":{"nuvemo-memory":{"env":{"NUVEMO_AGENT_TOKEN":" nvt_cd "}}}})", "nvt_cd"},
      {"claude-desktop", "cd/claude_desktop_config.json", R"({"mcpServers":{}})",
       "claude desktop config PATH has no mcpServers[\"nuvemo-memory\"] entry"},
      {"claude-desktop", "cd/claude_desktop_config.json", R"({"mcpServers":{"nuvemo-memory":{"env":{}}}})",
       "NUVEMO_AGENT_TOKEN is empty in mcpServers[\"nuvemo-memory\"].env of PATH"},
      {"claude-desktop", "cd/claude_desktop_config.json", "{oops", "parse claude desktop config PATH: "},
      {"workbuddy", "wb/mcp.json", R"({"mcpServers":{"nuvemo-memory":{"env":{"NUVEMO_AGENT_TOKEN":"nvt_wb"}}}})",
       "nvt_wb"},
      {"workbuddy", "wb/mcp.json", "null", "workbuddy config PATH has no mcpServers[\"nuvemo-memory\"] entry"},
      {"workbuddy", "wb/mcp.json", R"({"mcpServers":"x"})", "parse workbuddy config PATH: "},
      {"openclaw", "oc/openclaw.json",
       R"({"plugins":{"entries":{"@nuvemo/openclaw":{"config":{"agentToken":"nvt_oc"}}}}})", "nvt_oc"},
      {"openclaw", "oc/openclaw.json", R"({"plugins":{}})",
       "openclaw config PATH has no plugins.entries[\"@nuvemo/openclaw\"]"},
      {"openclaw", "oc/openclaw.json", R"({"plugins":{"entries":{"@nuvemo/openclaw":{}}}})",
       "agentToken is empty in plugins.entries[\"@nuvemo/openclaw\"].config of PATH"},
      {"tansy", "tansy/config.json", R"({"plugins":{"config":{"nuvemo-memory":{"agent_token":"nvt_t"}}}})", "nvt_t"},
      {"tansy", "tansy/config.json", R"({})", "tansy config PATH has no plugins.config[\"nuvemo-memory\"]"},
      {"tansy", "tansy/config.json", R"({"plugins":{"config":{"nuvemo-memory":{"agent_token":""}}}})",
       "agent_token is empty in plugins.config[\"nuvemo-memory\"] of PATH"},
      {"codex", "codex/config.toml", "[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = \"nvt_codex\"\n", "nvt_codex"},
      {"codex", "codex/config.toml", "[mcp_servers.nuvemo]\ncommand = \"npx\"\n",
       "NUVEMO_AGENT_TOKEN is empty in [mcp_servers.nuvemo.env] of PATH"},
      {"codex", "codex/config.toml", "model = \"x\"\n", "codex config PATH has no [mcp_servers.nuvemo] entry"},
      {"codex", "codex/config.toml", "[broken\n", "parse codex config PATH: "},
  };
  for (const auto& c : cases) {
    std::string path = sb.path(c.file);
    writeFile(path, c.content);
    std::string want = base::replaceAll(c.want, "PATH", path);
    std::string text = resolved(c.platform);
    if (base::endsWith(want, ": ")) {
      EXPECT_EQ(text.rfind(want, 0), 0u) << c.platform << ": " << text;
    } else {
      EXPECT_EQ(text, want) << c.platform << " " << c.content;
    }
  }
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("absent"));
  EXPECT_EQ(resolved("claude-desktop")
                .rfind("read claude desktop config " + sb.path("absent/claude_desktop_config.json") + ": ", 0),
            0u);
}

TEST(ResolveToken, EnvFileLocationsAndOverrides) {
  Sandbox sb;
  writeFile(sb.path(".claude/nuvemo.env"), "NUVEMO_AGENT_TOKEN=nvt_cc\n");
  writeFile(sb.path(".kimi-code/nuvemo.env"), "NUVEMO_AGENT_TOKEN=nvt_kimi\n");
  writeFile(sb.path(".hermes/nuvemo.env"), "NUVEMO_AGENT_TOKEN=nvt_hermes\n");
  writeFile(sb.path(".codex/config.toml"), "[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = \"nvt_default\"\n");
  writeFile(sb.path(".config/x"), "");
  EXPECT_EQ(resolved("claude-code"), "nvt_cc");
  EXPECT_EQ(resolved("kimicode"), "nvt_kimi");
  EXPECT_EQ(resolved("hermes"), "nvt_hermes");
  EXPECT_EQ(resolved("codex"), "nvt_default");

  writeFile(sb.path("ch/config.toml"), "[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = \"nvt_codex_home\"\n");
  writeFile(sb.path("nv/config.toml"), "[mcp_servers.nuvemo.env]\nNUVEMO_AGENT_TOKEN = \"nvt_nuvcli\"\n");
  sb.env.set("CODEX_HOME", sb.path("ch"));
  EXPECT_EQ(resolved("codex"), "nvt_codex_home");
  sb.env.set("NUVCLI_CODEX_CONFIG_DIR", sb.path("nv"));
  EXPECT_EQ(resolved("codex"), "nvt_nuvcli");

  // The env file the Claude Code integration writes comes before CLAUDE_CONFIG_DIR's.
  writeFile(sb.path("cc2/nuvemo.env"), "NUVEMO_AGENT_TOKEN=nvt_cc2\n");
  sb.env.set("CLAUDE_CONFIG_DIR", sb.path("cc2"));
  EXPECT_EQ(resolved("claude-code"), "nvt_cc");
  std::filesystem::remove(sb.path(".claude/nuvemo.env"));
  EXPECT_EQ(resolved("claude-code"), "nvt_cc2");

  for (const char* p : {"cursor", "devin", "dsh", "opencode"}) {
    EXPECT_FALSE(Supported(p));
    EXPECT_EQ(resolved(p), std::string("platform ") + p + " has no agent token");
  }
  for (const char* p :
       {"claude-code", "claude-desktop", "codex", "hermes", "kimicode", "openclaw", "tansy", "workbuddy"}) {
    EXPECT_TRUE(Supported(p)) << p;
  }
}

// Each host's token is looked for first where its integration writes it, with the same
// overrides, then in the fixed places.
TEST(ResolveToken, WriterPlacesFirstThenFixedOnes) {
  Sandbox sb;
  sb.env.set("NUVCLI_HERMES_CMD", sb.path("no-hermes"));
  const std::string mcp = R"({"mcpServers":{"nuvemo-memory":{"env":{"NUVEMO_AGENT_TOKEN":"@TOKEN@"}}}})";
  auto mcpWith = [&](const std::string& token) { return base::replaceAll(mcp, "@TOKEN@", token); };
  const std::string linuxDesktop = sb.path(".config/claude-desktop/claude_desktop_config.json");
  const std::string macDesktop = sb.path("Library/Application Support/Claude/claude_desktop_config.json");
  auto none = Resolve("claude-desktop");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text().rfind("read claude desktop config " + linuxDesktop + ": ", 0), 0u)
      << none.error().text();
  writeFile(macDesktop, mcpWith("nvt_mac"));
  EXPECT_EQ(resolved("claude-desktop"), "nvt_mac");
  writeFile(linuxDesktop, R"({"mcpServers":{}})");
  // A later place with the token serves while the writer's file has no entry; without it,
  // the writer's file is what the error names.
  EXPECT_EQ(resolved("claude-desktop"), "nvt_mac");
  std::filesystem::remove(macDesktop);
  EXPECT_EQ(resolved("claude-desktop"),
            "claude desktop config " + linuxDesktop + " has no mcpServers[\"nuvemo-memory\"] entry");
  writeFile(linuxDesktop, mcpWith("nvt_linux"));
  EXPECT_EQ(resolved("claude-desktop"), "nvt_linux");

  struct Case {
    const char* platform;
    std::vector<std::pair<std::string, std::string>> env;    // overrides set for the case
    std::vector<std::pair<std::string, std::string>> files;  // env files written, first place first
  } cases[] = {
      {"claude-code",
       {{"CLAUDE_CONFIG_DIR", "cc"}},
       {{".claude/nuvemo.env", "nvt_cc_home"}, {"cc/nuvemo.env", "nvt_cc_dir"}}},
      {"kimicode",
       {{"NUVCLI_KIMICODE_CONFIG_DIR", "k1"}, {"KIMI_CODE_HOME", "k2"}},
       {{"k1/nuvemo.env", "nvt_k1"}, {"k2/nuvemo.env", "nvt_k2"}}},
      {"kimicode", {}, {{".kimi-code/nuvemo.env", "nvt_kimi"}}},
      {"hermes", {{"HERMES_HOME", "h"}}, {{"h/nuvemo.env", "nvt_h"}, {".hermes/nuvemo.env", "nvt_hermes_home"}}},
      {"hermes",
       {{"NUVCLI_HERMES_CONFIG_DIR", "h2"}, {"HERMES_HOME", "h"}},
       {{"h2/nuvemo.env", "nvt_h2"}, {".hermes/nuvemo.env", "nvt_hermes_home"}}},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.env.set("NUVCLI_HERMES_CMD", box.path("no-hermes"));
    for (const char* v : {"NUVCLI_KIMICODE_CONFIG_DIR", "HERMES_HOME", "NUVCLI_HERMES_CONFIG_DIR"})
      box.env.set(v, std::nullopt);
    for (const auto& [k, v] : c.env) box.env.set(k, box.path(v));
    for (const auto& [rel, token] : c.files) writeFile(box.path(rel), "NUVEMO_AGENT_TOKEN=" + token + "\n");
    // Each place in turn, from the first, once the ones before it are gone.
    for (const auto& [rel, token] : c.files) {
      EXPECT_EQ(resolved(c.platform), token) << c.platform << " " << rel;
      std::filesystem::remove(box.path(rel));
    }
  }
}

}  // namespace
}  // namespace nuvemo::plugin::agenttoken
