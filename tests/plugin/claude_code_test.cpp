/*
 * Exercises installing, updating, verifying, detecting and removing the Claude Code plugin in a
 * sandbox home, where a fake claude command logs each call to claude.log. A writer is driven in
 * the order Plan, Commit, Verify: Commit takes the plan, and Verify takes what Commit returned.
 * Failures are injected through FAKE_CLAUDE_FAIL, and the tests compare logged command lines, the
 * env file, notices and error details. The code under test is handed no sandbox and finds it
 * through the process environment, so a test that builds its own NpmSandbox per case works on that
 * one and not on the fixture's.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "npm_host_env.h"
#include "plugin/hosts/claude_code.h"
#include "plugin/toolkit/env_file.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::cliErr;
using testutil::NpmSandbox;
using testutil::opOf;
using Lines = std::vector<std::string>;

// Shared by the tests so that the expected env file body can be rebuilt with buildEnvFileBody from
// the same values that Commit was given.
const WriteParams kParams{"agt_1", "nvt_first", "http://127.0.0.1:9/api"};

// sb must stay the first member, because pkg and envPath are initialised from it. A payload
// written to pkg lies under the npm root, so an install finds it without running npm.
struct ClaudeCode : ::testing::Test {
  NpmSandbox sb;
  std::string pkg = sb.npmRoot + "/@nuvemo/claude-code";
  std::string envPath = sb.path(".claude/nuvemo.env");

  // State kept by the claude command. claudeCachedPluginVersion reads this file, and tests delete
  // or rewrite it to change what counts as installed.
  std::string installedPlugins() const { return sb.path(".claude/plugins/installed_plugins.json"); }
  std::string knownMarketplaces() const { return sb.path(".claude/plugins/known_marketplaces.json"); }

  // Plan and commit with a fresh writer, as one `plugin install claude-code` does.
  base::Result<WriteResult> install(claudeCodeWriter& w, const WriteParams& params = kParams) {
    // The plan's error is handed on unchanged, so Commit never runs without a plan.
    auto plan = w.Plan(kCtx, "");
    if (!plan) return base::fail(plan.error());
    return w.Commit(kCtx, &*plan, params);
  }
};

// Takes one home through a first install and then an update. The second run finds the marketplace
// registered and version 1.0.1 cached, which turns "marketplace add" into "marketplace update" and
// "plugin install" into "plugin update".
TEST_F(ClaudeCode, InstallThenUpdateToANewerPayload) {
  sb.writeClaudePayload(pkg, "1.0.1");
  claudeCodeWriter w;
  auto plan = w.Plan(kCtx, "");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->ConfigPath, envPath);
  EXPECT_TRUE(plan->WillCreate);
  // The id and token reach the writer only as Commit's params, so the preview carries placeholders
  // for them. Comparing parsed values keeps spacing out of the check.
  EXPECT_EQ(*plan->PreviewEntry, codec::parseJSON(R"({"agentId": "agt_<assigned-on-commit>", )"
                                                  R"("agentToken": "nvt_<assigned-on-commit>", "envFile": ")" +
                                                  envPath +
                                                  R"(", "installVia": "claude plugin install", )"
                                                  R"("pluginSource": ")" +
                                                  pkg + R"("})")
                                     .value());
  EXPECT_FALSE(fs::exists(envPath)) << "Plan changes nothing on disk";

  auto first = w.Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->WroteNewEntry);
  EXPECT_TRUE(first->NextSteps.empty());
  EXPECT_EQ(readFile(envPath), *buildEnvFileBody("claude-code", kParams));
  // The file holds the agent token, so it must be readable by its owner alone, and its directory
  // likewise.
  EXPECT_EQ(fileMode(envPath), 0600);
  EXPECT_EQ(fileMode(sb.path(".claude")), 0700);
  // The whole sequence is compared, order included: the marketplace has to be registered before
  // nuvemo@nuvemo can be installed from it.
  EXPECT_EQ(sb.logLines("claude.log"),
            (Lines{"plugin marketplace add " + pkg, "plugin list", "plugin install nuvemo@nuvemo", "mcp list"}));
  auto known = codec::parseJSON(readFile(knownMarketplaces()));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->find("nuvemo")->find("source")->getString("path"), pkg);
  EXPECT_TRUE(w.Verify(kCtx, &*first));
  EXPECT_EQ(sb.notices.str(), "") << "no warning on a clean install";
  EXPECT_TRUE(sb.logLines("npm.log").empty()) << "the package was already under the npm root";

  auto detected = claudeCodeDetector().Detect(kCtx);
  EXPECT_TRUE(detected.detection->installed);
  EXPECT_TRUE(detected.detection->hasNuvemoEntry);

  // The newer payload goes to the same directory, so the registered marketplace path still matches
  // and only the version differs.
  sb.writeClaudePayload(pkg, "1.0.2");
  // Without this the log would still hold the first install's four commands and the comparison
  // below would fail.
  sb.clearLogs();
  claudeCodeWriter again;
  auto second = install(again, WriteParams{"agt_1", "nvt_second", kParams.APIBaseURL});
  ASSERT_TRUE(second) << second.error().text();
  // The env file already existed, so its entry is replaced and not new, although the token changes
  // to nvt_second.
  EXPECT_FALSE(second->WroteNewEntry);
  // The restart step needs an older cached version to name, here 1.0.1 against the payload's
  // 1.0.2. The first install had none, so its NextSteps was empty.
  EXPECT_EQ(second->NextSteps,
            Lines{"restart Claude Code so plugin 1.0.2 replaces the 1.0.1 payload still loaded in running sessions"});
  EXPECT_EQ(sb.logLines("claude.log"),
            (Lines{"plugin marketplace update nuvemo", "plugin list", "plugin update nuvemo@nuvemo", "mcp list"}));
  EXPECT_NE(readFile(envPath).find("NUVEMO_AGENT_TOKEN=nvt_second\n"), std::string::npos);
  EXPECT_TRUE(again.Verify(kCtx, &*second));
}

// syncMarketplace picks its command from the recorded source. It updates when the recorded path is
// the source, a trailing slash aside, or when no path is recorded. It adds when the path differs,
// when the registry is missing or cannot be parsed, and when an update fails.
TEST_F(ClaudeCode, MarketplaceSync) {
  struct Case {
    const char* name;
    const char* known;  // known_marketplaces.json; "$SRC" stands for the source, "" = absent
    const char* fail;
    Lines want;
  };
  const Case cases[] = {
      {"not registered", "", "", {"plugin marketplace add $SRC"}},
      {"same directory",
       R"({"nuvemo": {"source": {"source": "directory", "path": "$SRC/"}}})",
       "",
       {"plugin marketplace update nuvemo"}},
      {"no directory recorded",
       R"({"nuvemo": {"source": {"source": "github", "repo": "a/b"}}})",
       "",
       {"plugin marketplace update nuvemo"}},
      {"another directory",
       R"({"nuvemo": {"source": {"source": "directory", "path": "/elsewhere"}}})",
       "",
       {"plugin marketplace add $SRC"}},
      {"update fails",
       R"({"nuvemo": {"source": {"source": "directory", "path": "$SRC"}}})",
       "marketplace-update",
       {"plugin marketplace update nuvemo", "plugin marketplace add $SRC"}},
      {"unparsable registry", "{\"nuvemo\": ", "", {"plugin marketplace add $SRC"}},
  };
  std::string src = sb.writeClaudePayload(sb.path("market"), "1.0.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.clearLogs();
    // Each case starts from its own registry, not from what the previous case's command wrote. An
    // empty known leaves the file absent.
    fs::remove(knownMarketplaces());
    if (*c.known != '\0') writeFile(knownMarketplaces(), base::replaceAll(c.known, "$SRC", src));
    // Set in every round, so an empty value also clears the failure a previous case asked for.
    sb.env.set("FAKE_CLAUDE_FAIL", c.fail);
    ASSERT_TRUE(syncMarketplace(kCtx, src));
    Lines want;
    for (const auto& l : c.want) want.push_back(base::replaceAll(l, "$SRC", src));
    EXPECT_EQ(sb.logLines("claude.log"), want);
    // Shows which command took effect. An add records src itself, while an update leaves the
    // record alone: "$SRC/" keeps its slash, and the github record still has no path, which
    // getString reads as an empty string.
    EXPECT_EQ(codec::parseJSON(readFile(knownMarketplaces()))->find("nuvemo")->find("source")->getString("path"),
              std::string(c.name) == "no directory recorded"
                  ? ""
                  : (std::string(c.name) == "same directory" ? src + "/" : src));
  }
}

// The cached version decides which command goes first: empty means install, anything else means
// update. The other command runs only if the first fails. When both fail, the first one's error is
// returned: with install=3,update=4 that is exit status 3 for an empty version and exit status 4
// for 1.0.0.
TEST_F(ClaudeCode, InstallOrUpdateFallback) {
  struct Case {
    const char* cached;
    bool alreadyInstalled;  // Claude Code holds the plugin, whatever was read of its state
    const char* fail;
    Lines want;
    const char* err;
  };
  const Lines installThenUpdate{"plugin install nuvemo@nuvemo", "plugin update nuvemo@nuvemo"};
  const Lines updateThenInstall{"plugin update nuvemo@nuvemo", "plugin install nuvemo@nuvemo"};
  const Case cases[] = {
      {"", false, "", {"plugin install nuvemo@nuvemo"}, ""},
      {"1.0.0", true, "", {"plugin update nuvemo@nuvemo"}, ""},
      {"", true, "install=3", installThenUpdate, ""},
      {"1.0.0", true, "update=4", updateThenInstall, ""},
      {"", false, "install=3,update=4", installThenUpdate, "exit status 3"},
      {"1.0.0", true, "install=3,update=4", updateThenInstall, "exit status 4"},
  };
  // The marketplace must be registered before any case can install from it. Once is enough, since
  // the loop resets only the installed plugins.
  ASSERT_TRUE(syncMarketplace(kCtx, sb.writeClaudePayload(sb.path("market"), "1.0.1")));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cached) + " / " + c.fail);
    fs::remove(installedPlugins());
    // Puts the plugin in place for real, independently of c.cached. The third case uses this to
    // pass an empty version although the plugin is there, so install fails and update rescues it.
    if (c.alreadyInstalled) {
      ASSERT_TRUE(installOrUpdatePlugin(kCtx, ""));
    }
    // Drops the set-up install from the log, leaving just the commands of the call under test.
    sb.clearLogs();
    sb.env.set("FAKE_CLAUDE_FAIL", c.fail);
    auto st = installOrUpdatePlugin(kCtx, c.cached);
    // Must be cleared before the next round, or that round's set-up install would meet this case's
    // failure.
    sb.env.set("FAKE_CLAUDE_FAIL", std::nullopt);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.err);
    EXPECT_EQ(sb.logLines("claude.log"), c.want);
  }
}

// Commit writes the env file before it resolves the plugin source or runs claude, so the new token
// is on disk whichever later step fails. The cases fail one step further along each time:
// resolving the source, adding the marketplace, installing the plugin.
TEST_F(ClaudeCode, CommitFailuresLeaveTheEnvFileInPlace) {
  struct Case {
    const char* name;
    // False takes npm away and also leaves the payload unwritten, so there is no source to fall
    // back on.
    bool npm;
    const char* fail;
    const char* path;
    const char* op;
    const char* messagePrefix;
    const char* hintPrefix;
  };
  const Case cases[] = {
      {"no npm", false, "", "@nuvemo/claude-code", "resolve-plugin-source",
       "resolve-plugin-source failed on @nuvemo/claude-code: npm not found on PATH — install Node 18+ from ", ""},
      {"marketplace add fails", true, "marketplace-add", "claude plugin marketplace add", "exec",
       "exec failed on claude plugin marketplace add: exit status 1",
       "marketplace add failed — this is NOT a GitHub auth issue. The plugin source is a local directory ("},
      {"install and update fail", true, "install,update", "claude plugin install", "exec",
       "exec failed on claude plugin install: exit status 1",
       "Neither `claude plugin update nuvemo@nuvemo` nor `claude plugin install nuvemo@nuvemo` succeeded. Check "
       "`claude plugin list` and the stderr above; env file at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home per case, so an env file left by an earlier case cannot satisfy the check at
    // the end.
    NpmSandbox box;
    std::string src = box.npmRoot + "/@nuvemo/claude-code";
    if (c.npm) box.writeClaudePayload(src, "1.0.1");
    box.withNpm(c.npm);
    box.env.set("FAKE_CLAUDE_FAIL", c.fail);
    claudeCodeWriter w;
    auto plan = w.Plan(kCtx, "");
    ASSERT_TRUE(plan) << plan.error().text();
    // Plan passes without npm and previews the command it would need. The lack of npm becomes an
    // error only in Commit.
    if (!c.npm) {
      EXPECT_EQ(plan->PreviewEntry->getString("pluginSource"), "<would npm install -g @nuvemo/claude-code at Commit>");
    }
    auto r = w.Commit(kCtx, &*plan, kParams);
    ASSERT_FALSE(r);
    auto ce = cliErr(r.error());
    EXPECT_EQ(ce.detail.getString("path"), c.path);
    EXPECT_EQ(ce.detail.getString("op"), c.op);
    EXPECT_TRUE(base::startsWith(ce.message, c.messagePrefix)) << ce.message;
    EXPECT_TRUE(base::startsWith(ce.hint, c.hintPrefix)) << ce.hint;
    if (c.npm && std::string(c.op) == "exec" && std::string(c.path) == "claude plugin marketplace add") {
      EXPECT_EQ(ce.detail.getString("source"), src);
    }
    // The hint ends with a path inside this case's sandbox, which the table cannot know, so the
    // table holds just the fixed beginning.
    if (std::string(c.path) == "claude plugin install") {
      EXPECT_TRUE(base::endsWith(ce.hint, box.path(".claude/nuvemo.env") + " is in place.")) << ce.hint;
    }
    EXPECT_EQ(readFile(box.path(".claude/nuvemo.env")), *buildEnvFileBody("claude-code", kParams));
    // No plugin record may exist after a failed commit, since the claude command never completed
    // an install.
    EXPECT_FALSE(fs::exists(box.path(".claude/plugins/installed_plugins.json")));
  }
}

// A source override is checked in Plan, before anything is written. "./plugin" fails because it is
// relative, and "/my plugins/claude" is absolute but contains a space. The override warning is
// printed for rejected values too.
TEST_F(ClaudeCode, PlanRejectsSourcesAndMissingCLI) {
  struct Case {
    const char* override_;
    const char* message;  // "" = Plan passes
  };
  const Case cases[] = {
      {"./plugin", "plugin source must be an https URL or absolute local path; got \"./plugin\""},
      {"/my plugins/claude", "plugin source contains whitespace or quotes"},
      {"https://plugins.example.com/claude", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_);
    // Notices accumulate in the sandbox, so they are emptied to compare one case's warning at a
    // time.
    sb.notices.str("");
    sb.env.set("NUVCLI_CLAUDE_PLUGIN_SOURCE", c.override_);
    auto plan = claudeCodeWriter().Plan(kCtx, "");
    EXPECT_EQ(sb.notices.str(), "warning: using NUVCLI_CLAUDE_PLUGIN_SOURCE override (\"" + std::string(c.override_) +
                                    "\"); set this only if you know why\n");
    if (*c.message == '\0') {
      ASSERT_TRUE(plan) << plan.error().text();
      EXPECT_EQ(plan->PreviewEntry->getString("pluginSource"), c.override_);
      continue;
    }
    ASSERT_FALSE(plan);
    auto ce = cliErr(plan.error());
    EXPECT_EQ(ce.type, "invalid_args");
    EXPECT_EQ(ce.message, c.message);
    EXPECT_EQ(ce.detail.getString("source"), c.override_);
    EXPECT_EQ(ce.hint,
              "Set NUVCLI_CLAUDE_PLUGIN_SOURCE to an https URL or absolute local path, or ensure `npm install -g "
              "@nuvemo/claude-code` succeeds");
  }
  // The override still holds the accepted https source of the last case, so the source check
  // cannot be what fails here. Keep that case last in the table.
  sb.env.set("NUVCLI_CLAUDE_CMD", sb.path("no-claude"));
  auto missing = claudeCodeWriter().Plan(kCtx, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(opOf(missing.error()), "lookup-cli");
  EXPECT_TRUE(base::endsWith(cliErr(missing.error()).hint,
                             ", then retry. Or pass --keep-agent to skip the local install step."));
}

// Plan notes the env file as it stood, and Commit compares it with the disk before writing. Here
// nvt_old has become nvt_edited_by_hand, so Commit stops with concurrent-edit, keeps the user's
// text and runs no claude command.
TEST_F(ClaudeCode, EnvFileEditedBetweenPlanAndCommit) {
  sb.writeClaudePayload(pkg, "1.0.1");
  writeFile(envPath, "NUVEMO_AGENT_TOKEN=nvt_old\n", 0600);
  claudeCodeWriter w;
  auto plan = w.Plan(kCtx, "");
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->WillReplace);
  writeFile(envPath, "NUVEMO_AGENT_TOKEN=nvt_edited_by_hand\n", 0600);
  auto r = w.Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(r);
  EXPECT_EQ(opOf(r.error()), "concurrent-edit");
  EXPECT_EQ(readFile(envPath), "NUVEMO_AGENT_TOKEN=nvt_edited_by_hand\n");
  EXPECT_TRUE(sb.logLines("claude.log").empty());
}

// Verify compares the version Claude Code has cached with the version of the payload on disk. If
// marketplace.json lists no nuvemo plugin, the payload version comes from plugin.json. If the
// .claude-plugin directory is gone there is nothing to compare and Verify passes. The env file
// must also still hold a token.
TEST_F(ClaudeCode, VerifyComparesCachedAndPayloadVersions) {
  struct Case {
    const char* name;
    std::function<void(NpmSandbox&, const std::string& src)> after;  // changes made after the commit
    const char* op;                                                  // "" = Verify passes
    const char* message;
  };
  const std::string installed = ".claude/plugins/installed_plugins.json";
  const Case cases[] = {
      {"same version", [](NpmSandbox&, const std::string&) {}, "", ""},
      {"newer payload on disk", [](NpmSandbox& b, const std::string& src) { b.writeClaudePayload(src, "1.1.0"); },
       "verify-version", "Claude Code has plugin 1.0.1 cached but the payload on disk is 1.1.0"},
      {"only a project record",
       [&](NpmSandbox& b, const std::string&) {
         // The version equals the payload's, yet a record with project scope does not count as
         // cached.
         writeFile(b.path(installed),
                   R"({"version": 2, "plugins": {"nuvemo@nuvemo": [{"scope": "project", "version": "1.0.1"}]}})");
       },
       "verify-version", "Claude Code reports no cached nuvemo plugin after install"},
      {"state file gone", [&](NpmSandbox& b, const std::string&) { fs::remove(b.path(installed)); }, "verify-version",
       "Claude Code reports no cached nuvemo plugin after install"},
      {"state file unparsable", [&](NpmSandbox& b, const std::string&) { writeFile(b.path(installed), "{"); },
       "parse-json", ""},
      {"manifest names no nuvemo record, plugin.json agrees",
       [](NpmSandbox&, const std::string& src) {
         writeFile(src + "/.claude-plugin/marketplace.json", R"({"name": "nuvemo", "plugins": []})");
         writeFile(src + "/.claude-plugin/plugin.json", R"({"version": "1.0.1"})");
       },
       "", ""},
      {"manifest names no nuvemo record, plugin.json differs",
       [](NpmSandbox&, const std::string& src) {
         // With the plugin list empty, plugin.json decides: 2.0.0 differs from the cached 1.0.1,
         // so Verify fails.
         writeFile(src + "/.claude-plugin/marketplace.json", R"({"name": "nuvemo", "plugins": []})");
         writeFile(src + "/.claude-plugin/plugin.json", R"({"version": "2.0.0"})");
       },
       "verify-version", "Claude Code has plugin 1.0.1 cached but the payload on disk is 2.0.0"},
      {"no marketplace file", [](NpmSandbox&, const std::string& src) { fs::remove_all(src + "/.claude-plugin"); }, "",
       ""},
      {"env file lost its token",
       [](NpmSandbox& b, const std::string&) { writeFile(b.path(".claude/nuvemo.env"), "NUVEMO_AGENT_ID=agt_1\n"); },
       "verify", "verify failed on $HOME/.claude/nuvemo.env: nuvemo.env has no agent token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NpmSandbox box;
    std::string src = box.writeClaudePayload(box.path("payload"), "1.0.1");
    // The writer is given its source directly, so nothing is looked up under the npm root, and the
    // case's change hits the very directory that Verify reads.
    claudeCodeWriter w(src);
    auto plan = w.Plan(kCtx, "");
    ASSERT_TRUE(plan);
    auto r = w.Commit(kCtx, &*plan, kParams);
    ASSERT_TRUE(r) << r.error().text();
    // Made only after a successful commit, so that Commit has seen matching versions and the
    // failure belongs to Verify.
    c.after(box, src);
    auto st = w.Verify(kCtx, &*r);
    if (*c.op == '\0') {
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    ASSERT_FALSE(st);
    auto ce = cliErr(st.error());
    EXPECT_EQ(ce.detail.getString("op"), c.op);
    // An empty message beside a non-empty op means that only the op is checked, as for the JSON
    // parser's own wording.
    if (*c.message != '\0') {
      std::string want = base::replaceAll(c.message, "$HOME", box.dir.str());
      // The table holds just the end of these messages. Their beginning names the state file,
      // whose path differs for each sandbox.
      if (std::string(c.op) == "verify-version") want = "verify-version failed on " + box.path(installed) + ": " + want;
      EXPECT_EQ(ce.message, want);
    }
    if (std::string(c.message).find("cached but") != std::string::npos) {
      EXPECT_EQ(ce.detail.getString("cached"), "1.0.1");
      EXPECT_EQ(ce.hint, "Run `claude plugin update nuvemo@nuvemo`, then restart Claude Code");
    }
  }
}

// Neither trouble stops the install: Commit succeeds and reports both as notices. A state file
// that cannot be parsed is treated as no cached version, so install is chosen and not update.
TEST_F(ClaudeCode, CommitWarnings) {
  // No MCP server in the payload, and a state file Claude Code's reader cannot parse.
  sb.writeClaudePayload(pkg, "1.0.1", false);
  writeFile(installedPlugins(), "{not json");
  // Read before installing, while the broken file is still in place, to get the exact error text
  // the warning should quote.
  auto unreadable = claudeCachedPluginVersion();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(base::startsWith(unreadable.error().text(), "io: parse-json failed on " + installedPlugins() + ": "))
      << unreadable.error().text();
  claudeCodeWriter w;
  auto r = install(w);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sb.notices.str(), "warning: could not read Claude Code's installed-plugin state (" +
                                  unreadable.error().text() +
                                  "); assuming a fresh install\n"
                                  "WARNING: plugin installed but its MCP server isn't visible to Claude Code yet.\n"
                                  "         Open Claude Code, run `/mcp`, and approve the `nuvemo` server\n"
                                  "         so tools like mem_search become callable. Hooks (auto-recall,\n"
                                  "         auto-save) work without this — only manual MCP tool calls need it.\n");
  // Index 2 is the third command, after the marketplace command and "plugin list".
  EXPECT_EQ(sb.logLines("claude.log")[2], "plugin install nuvemo@nuvemo") << "a fresh install is assumed";
}

// The path comes from the home directory alone. A CLAUDE_CONFIG_DIR pointing elsewhere does not
// move the env file.
TEST_F(ClaudeCode, EnvFileUnderHomeWhateverClaudeConfigDirSays) {
  sb.env.set("CLAUDE_CONFIG_DIR", sb.path("elsewhere"));
  auto path = claudeCodeEnvPath();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, envPath);
}

// hasNuvemoEntry needs the env file first. The plugin list can then only overrule it: a listing
// that succeeds without the plugin gives false, while a skipped or failed listing leaves the env
// file's answer standing. Only the value "1" skips the listing.
TEST_F(ClaudeCode, Detect) {
  struct Case {
    const char* name;
    bool envFile;
    bool installed;
    const char* skip;
    const char* fail;
    bool want;
  };
  const Case cases[] = {
      {"nothing", false, false, nullptr, "", false},
      {"env file and plugin listed", true, true, nullptr, "", true},
      {"env file, plugin not listed", true, false, nullptr, "", false},
      {"listing skipped", true, false, "1", "", true},
      {"listing skipped only by 1", true, false, "yes", "", false},
      {"listing fails", true, false, nullptr, "list", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NpmSandbox box;
    box.writeClaudePayload(box.path("payload"), "1.0.1");
    // The set-up commands run before FAKE_CLAUDE_FAIL is set below, so the case's failure touches
    // only the detector.
    if (c.installed) {
      ASSERT_TRUE(syncMarketplace(kCtx, box.path("payload")));
      ASSERT_TRUE(installOrUpdatePlugin(kCtx, ""));
    }
    if (c.envFile) writeFile(box.path(".claude/nuvemo.env"), "NUVEMO_AGENT_TOKEN=nvt_x\n", 0600);
    // A null skip unsets the variable, which differs from setting it to some other value such as
    // "yes".
    box.env.set("NUVCLI_SKIP_CLAUDE_LIST", c.skip ? std::optional<std::string>(c.skip) : std::nullopt);
    box.env.set("FAKE_CLAUDE_FAIL", c.fail);
    auto d = claudeCodeDetector().Detect(kCtx);
    ASSERT_FALSE(d.err) << d.err.text();
    EXPECT_EQ(d.detection->configPath, box.path(".claude/nuvemo.env"));
    EXPECT_EQ(d.detection->configExists, c.envFile);
    EXPECT_EQ(d.detection->hasNuvemoEntry, c.want);
    EXPECT_TRUE(d.detection->installed);
  }
  // With the command override unset and npm taken away, nothing points to Claude Code. A
  // .claude.json in the home is then enough by itself to report it as installed.
  NpmSandbox bare;
  bare.env.set("NUVCLI_CLAUDE_CMD", std::nullopt);
  bare.withNpm(false);
  EXPECT_FALSE(claudeCodeDetector().Detect(kCtx).detection->installed);
  writeFile(bare.path(".claude.json"), "{}");
  EXPECT_TRUE(claudeCodeDetector().Detect(kCtx).detection->installed);
}

// Remove deletes the env file, uninstalls the plugin, then drops the marketplace, and clears only
// cached copies that Claude Code has marked orphaned. Version 1.0.1 gets that mark from the
// uninstall and goes, while 0.9.0 has none and stays.
TEST_F(ClaudeCode, Remove) {
  sb.writeClaudePayload(pkg, "1.0.1");
  claudeCodeWriter w;
  ASSERT_TRUE(install(w));
  const std::string cache = sb.path(".claude/plugins/cache/nuvemo");
  ASSERT_TRUE(fs::exists(cache + "/nuvemo/1.0.1/.mcp.json")) << "Claude Code caches the plugin it installs";
  // A cached copy without Claude Code's orphan mark is still in use and must stay.
  writeFile(cache + "/nuvemo/0.9.0/.mcp.json", "{}");
  sb.clearLogs();
  auto removed = w.Remove(kCtx, "");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(removed->ConfigPath, envPath);
  EXPECT_FALSE(fs::exists(envPath));
  EXPECT_EQ(sb.logLines("claude.log"), (Lines{"plugin uninstall nuvemo", "plugin marketplace remove nuvemo"}));
  EXPECT_EQ(sb.notices.str(), "");
  EXPECT_FALSE(fs::exists(cache + "/nuvemo/1.0.1")) << "the copy Claude Code marked orphaned is gone";
  EXPECT_TRUE(fs::exists(cache + "/nuvemo/0.9.0/.mcp.json"));

  // A second Remove is not an error: it returns Removed as false. Both claude commands are still
  // tried, and their failures become warnings.
  auto again = w.Remove(kCtx, "");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Removed);
  EXPECT_EQ(sb.notices.str(),
            "warning: `claude plugin uninstall nuvemo` failed: exit status 1 — if it still shows in `claude plugin "
            "list`, remove it manually\n"
            "warning: `claude plugin marketplace remove nuvemo` failed: exit status 1\n");
}

}  // namespace
}  // namespace nuvemo::plugin
