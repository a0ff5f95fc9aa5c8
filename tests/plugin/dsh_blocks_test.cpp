// DeepSeek Harness managed blocks: the patch and env blocks byte for byte, merging into
// files that hold the user's own lines, and the refusals of files we cannot safely edit.
#include <gtest/gtest.h>

#include "codec/yaml_reader.h"
#include "plugin/hosts/dsh/dsh_blocks.h"
#include "plugin/toolkit/managed_block.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::Sandbox;

const std::string kPath = "/h/.dsh/profiles/web/cordis.patch.yml";
const WriteParams kParams{"agt_9", "nvt_dsh0123456789", "https://api.test"};

const std::string kBlock =
    "# >>> nuvemo-memory managed by nuvcli\n"
    "- insert:\n"
    "    - id: memory-nuvemo\n"
    "      name: '@deepseek-ai/dsh-mcp-client'\n"
    "      config:\n"
    "        serverName: nuvemo\n"
    "        transport: stdio\n"
    "        command: 'npx'\n"
    "        args:\n"
    "          - '-y'\n"
    "          - '@nuvemo/memory-mcp@latest'\n"
    "        cwd: !!js process.cwd()\n"
    "        failOnStartupError: true\n"
    "        env:\n"
    "          NUVEMO_API_BASE: !!js process.env.NUVEMO_API_BASE?.trim() || ''\n"
    "          NUVEMO_AGENT_ID: !!js process.env.NUVEMO_AGENT_ID?.trim() || ''\n"
    "          NUVEMO_AGENT_TOKEN: !!js process.env.NUVEMO_AGENT_TOKEN?.trim() || ''\n"
    "# <<< nuvemo-memory managed by nuvcli\n";

const std::string kEnvBlock =
    "# >>> nuvemo-memory credentials managed by nuvcli\n"
    "# Managed by nuvcli plugin install dsh — do not edit by hand.\n"
    "# Re-run `nuvcli plugin install dsh` to refresh the token.\n"
    "# To remove: run `nuvcli plugin uninstall dsh --yes`.\n"
    "# Host-managed registries may still require: restart DeepSeek Harness after removing the managed patch.\n"
    "NUVEMO_API_BASE=https://api.test\n"
    "NUVEMO_AGENT_ID=agt_9\n"
    "NUVEMO_AGENT_TOKEN=nvt_dsh0123456789\n"
    "# <<< nuvemo-memory credentials managed by nuvcli\n";

const std::string kMalformed = "managed block markers are malformed in " + kPath;

TEST(ManagedBlock, InspectAndRemove) {
  const std::string S = "#S", E = "#E";
  struct Case {
    std::string text;
    bool present;
    std::string err;      // expected error message, empty when none
    std::string removed;  // removeManagedBlock's result when present
  } cases[] = {
      {"", false, "", ""},
      {"a: 1\n", false, "", ""},
      {"top\n#S\nx\n#E\n\n\n", true, "", "top"},
      {"#S\nx\n#E\nafter\n", true, "", "\nafter"},
      {"#S\nx\n", false, kMalformed, ""},
      {"x\n#E\n", false, kMalformed, ""},
      {"#S\n#S\nx\n#E\n", false, kMalformed, ""},
      {"#S\nx\n#E\n#E\n", false, kMalformed, ""},
      {"#E\nx\n#S\n", false, kMalformed, ""},
  };
  for (const auto& c : cases) {
    auto r = inspectManagedBlock(kPath, c.text, S, E);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(cliErr(r.error()).type, "invalid_args");
      EXPECT_EQ(cliErr(r.error()).message, c.err);
      EXPECT_EQ(cliErr(r.error()).hint, "Repair or remove the Nuvemo managed block, then retry");
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.present) << c.text;
    if (c.present) {
      EXPECT_THAT(managedBlock(kPath, c.text, S, E), Holds("#S\nx\n#E"));
      EXPECT_THAT(removeManagedBlock(kPath, c.text, S, E), Holds(c.removed)) << c.text;
    }
  }
  auto reversed = removeManagedBlock(kPath, "#E\n#S\n", S, E);
  ASSERT_FALSE(reversed);
  EXPECT_EQ(cliErr(reversed.error()).message, kMalformed);
}

TEST(DshBlocks, PatchBlockBytes) {
  Sandbox sb;
  EXPECT_EQ(dshPatchManagedBlock(), kBlock);
  sb.setGOOS("windows");
  EXPECT_NE(dshPatchManagedBlock().find("        command: 'npx.cmd'\n        args:\n"), std::string::npos);
  sb.env.set("NUVCLI_DSH_MEMORY_COMMAND", "  /opt/it's/mcp  ");
  std::string custom = dshPatchManagedBlock();
  EXPECT_NE(custom.find("        command: '/opt/it''s/mcp'\n        cwd: !!js process.cwd()\n"), std::string::npos);
  EXPECT_EQ(custom.find("args:"), std::string::npos);
  EXPECT_EQ(dshMemoryCommand(), "/opt/it's/mcp");
  // What we write must read back as our own valid block.
  EXPECT_THAT(inspectDshPatch(kPath, custom), Holds(true));
  EXPECT_THAT(inspectDshPatch(kPath, kBlock), Holds(true));
  EXPECT_THAT(dshEnvManagedBlock(kParams), Holds(kEnvBlock));
}

TEST(DshBlocks, MergePatchKeepsUserLines) {
  Sandbox sb;
  const std::string user = "# my patches\n- patch:\n    id: x\n    config: {a: 1}\n";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", kBlock},
      {"\n  \n", kBlock},
      {"[]\n", kBlock},
      {"# keep me\n\n[]\n", "# keep me\n\n" + kBlock},
      {user, user + "\n" + kBlock},
      {user + "\n\n\n", user + "\n" + kBlock},
      {user + "\n" + kBlock, user + "\n" + kBlock},           // replaced in place
      {"# old\n\n" + kBlock + "\n\n", "# old\n\n" + kBlock},  // comments of an empty patch survive
      {kBlock, kBlock},
  };
  for (const auto& c : cases) {
    auto got = mergeDshPatch(kPath, c.in);
    ASSERT_TRUE(got) << c.in << got.error().text();
    EXPECT_EQ(*got, c.want) << c.in;
    auto again = mergeDshPatch(kPath, *got);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *got) << "second merge changed " << c.in;
  }
}

// The launcher refuses a patch file that is not a top-level list ("must be a top-level YAML
// array of loader patch entries"): the file it starts a profile with stays one through
// install and uninstall, and comes back as it was.
TEST(DshBlocks, ProfileTemplateStaysAListThroughInstallAndRemoval) {
  const std::string launcherTemplate =
      "# Your patch layer for this dsh profile, applied after every bundle layer:\n"
      "# a top-level YAML array of loader patch entries (id-targeted config\n"
      "# overrides, disables, and insert lists; `!!js` expressions allowed).\n"
      "[]\n";
  auto isList = [](const std::string& text, size_t entries) {
    auto doc = codec::parseYamlDocument(text);
    return doc && doc->root && doc->root->kind == codec::YamlNode::Kind::Sequence && doc->root->items.size() == entries;
  };
  struct Case {
    std::string before, afterRemoval;
    size_t userEntries;
  } cases[] = {
      {launcherTemplate, launcherTemplate, 0},
      {"[]\n", "[]\n", 0},
      {"", "[]\n", 0},
      {"# only a note\n", "# only a note\n[]\n", 0},
      {"- patch:\n    id: x\n", "- patch:\n    id: x\n", 1},
  };
  for (const auto& c : cases) {
    auto installed = mergeDshPatch(kPath, c.before);
    ASSERT_TRUE(installed) << c.before;
    EXPECT_TRUE(isList(*installed, c.userEntries + 1)) << *installed;
    auto rest = removeManagedBlock(kPath, *installed, std::string(kDshPatchStart), std::string(kDshPatchEnd));
    ASSERT_TRUE(rest);
    std::string removed = dshPatchAfterRemoval(*rest);
    EXPECT_EQ(removed, c.afterRemoval) << c.before;
    EXPECT_TRUE(isList(removed, c.userEntries)) << removed;
  }
}

TEST(DshBlocks, PatchRefusals) {
  Sandbox sb;
  const std::string foreign = "- insert:\n    - id: memory-nuvemo\n      name: mine\n";
  const std::string native = "- insert:\n    - id: memory-nuvemo\n    - id: memory-nuvemo-native\n";
  const std::string half =
      "# >>> nuvemo-memory managed by nuvcli\n- insert:\n    - id: other\n"
      "# <<< nuvemo-memory managed by nuvcli\n";
  struct Case {
    std::string text, message, hint;
  } cases[] = {
      {"a: [1\n", "DSH patch at " + kPath + " is invalid YAML: ", "Fix the YAML, then retry install"},
      {"mcp: {}\n", "DSH patch at " + kPath + " must be a YAML sequence",
       "Use [] for an empty patch or a list of insert/patch entries"},
      {foreign, "DSH patch at " + kPath + " already contains id \"memory-nuvemo\" outside the nuvcli-managed block",
       "Remove or rename that entry, then retry so nuvcli can manage its own block safely"},
      {native,
       "DSH patch at " + kPath + " already contains id \"memory-nuvemo-native\" outside the nuvcli-managed block",
       "Remove or rename that entry, then retry so nuvcli can manage its own block safely"},
      {half, "DSH patch at " + kPath + " has an incomplete Nuvemo managed block",
       "Remove the broken managed block and retry install"},
      {kBlock + kBlock, kMalformed, "Repair or remove the Nuvemo managed block, then retry"},
      {"# >>> nuvemo-memory managed by nuvcli\n- insert: []\n", kMalformed,
       "Repair or remove the Nuvemo managed block, then retry"},
  };
  for (const auto& c : cases) {
    auto r = mergeDshPatch(kPath, c.text);
    ASSERT_FALSE(r) << c.text;
    auto ce = cliErr(r.error());
    EXPECT_EQ(ce.type, "invalid_args");
    EXPECT_TRUE(ce.message.starts_with(c.message)) << ce.message;
    EXPECT_EQ(ce.hint, c.hint);
  }
  // Entries of other plugins and a patch that names our id elsewhere are not ours to judge.
  EXPECT_THAT(inspectDshPatch(kPath, "- patch:\n    id: memory-nuvemo\n- insert:\n    - id: other\n"), Holds(false));
}

TEST(DshBlocks, EnvMergeAndRefusals) {
  Sandbox sb;
  const std::string user = "DEEPSEEK_API_KEY=sk-1\r\nexport NUVEMO_AGENT_TOKEN=mine\n# note\n";
  auto merged = mergeDshEnv(kPath, user, kParams);
  ASSERT_TRUE(merged) << merged.error().text();
  EXPECT_EQ(*merged, "DEEPSEEK_API_KEY=sk-1\r\nexport NUVEMO_AGENT_TOKEN=mine\n# note\n\n" + kEnvBlock);
  EXPECT_THAT(inspectDshEnv(kPath, *merged), Holds(true));
  WriteParams rotated = kParams;
  rotated.AgentToken = "nvt_new";
  auto again = mergeDshEnv(kPath, *merged, rotated);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->find("nvt_dsh0123456789"), std::string::npos);
  EXPECT_EQ(again->substr(0, user.size() + 1), user + "\n");
  EXPECT_THAT(mergeDshEnv(kPath, "", kParams), Holds(kEnvBlock));

  std::string incomplete = kEnvBlock;
  incomplete.erase(incomplete.find("NUVEMO_AGENT_ID=agt_9\n"), std::string("NUVEMO_AGENT_ID=agt_9\n").size());
  struct Case {
    std::string text, message, hint;
  } cases[] = {
      {"  NUVEMO_AGENT_TOKEN=nvt_x\n",
       "DSH env file at " + kPath + " already defines NUVEMO_AGENT_TOKEN outside the nuvcli-managed block",
       "Remove the conflicting Nuvemo variables or move them into the managed block, then retry"},
      {kEnvBlock + "NUVEMO_API_BASE=x\n",
       "DSH env file at " + kPath + " already defines NUVEMO_API_BASE outside the nuvcli-managed block",
       "Remove the conflicting Nuvemo variables or move them into the managed block, then retry"},
      {incomplete, "DSH env file at " + kPath + " has an incomplete Nuvemo managed block",
       "Remove the broken managed block and retry install"},
      {kEnvBlock + kEnvBlock, kMalformed, "Repair or remove the Nuvemo managed block, then retry"},
  };
  for (const auto& c : cases) {
    auto r = mergeDshEnv(kPath, c.text, kParams);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(cliErr(r.error()).message, c.message);
    EXPECT_EQ(cliErr(r.error()).hint, c.hint);
  }
  WriteParams forged = kParams;
  forged.AgentToken = "nvt_x\nNUVEMO_API_BASE=evil";
  auto bad = mergeDshEnv(kPath, "", forged);
  ASSERT_FALSE(bad);
  EXPECT_EQ(cliErr(bad.error()).type, "internal");
}

}  // namespace
}  // namespace nuvemo::plugin
