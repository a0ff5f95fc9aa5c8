/*
 * Checks where the Claude Code plugin is taken from and which source strings are accepted. The
 * sources are tried in order: a fixed value, the environment override, the package under npm's
 * global root, then a global npm install if the caller allows one. Each ladder case prepares a new
 * sandbox with the fake npm, resolves once, and compares the result, the notices and the npm log.
 * The remaining tests cover a manifest that cannot be examined and the rules for paths and URLs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "npm_host_env.h"
#include "plugin/hosts/claude_code.h"
#include "plugin/nodejs/plugin_source.h"

namespace nuvemo::plugin {
namespace {

using testutil::NpmSandbox;

TEST(PluginSource, Ladder) {
  struct Case {
    const char* name;
    const char* fixed;
    // Empty means the variable stays unset, as NpmSandbox leaves it.
    const char* override_;
    bool npm;
    bool rootFails;
    bool inRoot;      // the package is already under the global root
    bool inRegistry;  // `npm install -g` can fetch it
    const char* npmExit;
    bool install;
    // Decides which error is reported when `npm root -g` fails after an install: its own failure
    // if true, the general "still not resolvable" message if false. The last two cases differ in
    // this alone.
    bool lookupErrorsAfterInstall;
    const char* want;  // "root" = the package under the npm root
    // A prefix of the expected error; empty means the call must succeed.
    const char* wantErr;
    const char* wantNotice;
  };
  const std::string npmMissing = "exec: \"npm\": executable file not found in $PATH";
  // The first two cases also have the package under the npm root, which proves that the earlier
  // source wins. The plan cases expect an empty result and no error, even with npm missing or its
  // root broken.
  const Case cases[] = {
      {"fixed wins", "/fixed", "/env", true, false, true, false, "0", true, true, "/fixed", "", ""},
      {"override warns", "", "https://example.com/p", true, false, true, false, "0", true, true,
       "https://example.com/p", "",
       "warning: using NUVCLI_CLAUDE_PLUGIN_SOURCE override (\"https://example.com/p\"); set this only if you know "
       "why\n"},
      {"npm root", "", "", true, false, true, false, "0", true, true, "root", "", ""},
      {"plan never installs", "", "", true, false, false, true, "0", false, true, "", "", ""},
      {"plan without npm", "", "", false, false, false, true, "0", false, true, "", "", ""},
      {"plan with a broken root", "", "", true, true, false, true, "0", false, true, "", "", ""},
      {"installed from npm", "", "", true, false, false, true, "0", true, true, "root", "", ""},
      {"no npm", "", "", false, false, false, true, "0", true, true, "",
       "npm not found on PATH — install Node 18+ from nodejs.org or your package manager, then retry: ", ""},
      {"install fails", "", "", true, false, false, true, "3", true, true, "",
       "`npm install -g @nuvemo/claude-code` failed: exit status 3", ""},
      {"still missing", "", "", true, false, false, false, "0", true, true, "",
       "after `npm install -g @nuvemo/claude-code`, the package is still not resolvable via `npm root -g`; check "
       "npm's global prefix",
       ""},
      {"root broken after install", "", "", true, true, false, true, "0", true, true, "",
       "`npm root -g` failed: exit status 1", ""},
      {"root broken, errors hidden", "", "", true, true, false, true, "0", true, false, "",
       "after `npm install -g @nuvemo/claude-code`, the package is still not resolvable via `npm root -g`; check "
       "npm's global prefix",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, because packages, variables, notices and log lines would
    // otherwise carry over into the next one.
    NpmSandbox sb;
    sb.withNpm(c.npm);
    if (*c.override_ != '\0') sb.env.set("NUVCLI_CLAUDE_PLUGIN_SOURCE", c.override_);
    if (c.rootFails) sb.env.set("FAKE_NPM_ROOT_EXIT", "1");
    sb.env.set("FAKE_NPM_EXIT", c.npmExit);
    std::string inRoot = sb.npmRoot + "/@nuvemo/claude-code";
    if (c.inRoot) sb.writeClaudePayload(inRoot, "1.0.1");
    if (c.inRegistry) sb.writeClaudePayload(sb.path("registry/@nuvemo/claude-code"), "1.0.1");
    auto pkg = claudePluginPackage();
    pkg.lookupErrorsAfterInstall = c.lookupErrorsAfterInstall;
    auto got = nodejs::resolvePluginSource(kCtx, pkg, c.fixed, c.install);
    if (*c.wantErr != '\0') {
      ASSERT_FALSE(got) << *got;
      EXPECT_TRUE(base::startsWith(got.error().text(), c.wantErr)) << got.error().text();
      // Without npm the whole text is compared: the advice ending in "then retry: " followed by
      // the reason npm could not be started.
      if (!c.npm) {
        EXPECT_EQ(got.error().text(), c.wantErr + npmMissing);
      }
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, std::string(c.want) == "root" ? inRoot : c.want);
    }
    // The notice is due once no earlier source gave a result. In the "no npm" case it is printed
    // although npm never runs, so the notice is expected while the log stays empty.
    bool installTried = c.install && !c.inRoot && *c.fixed == '\0' && *c.override_ == '\0';
    EXPECT_EQ(sb.notices.str(),
              std::string(c.wantNotice) + (installTried ? "Installing @nuvemo/claude-code from npm…\n" : ""));
    // Looking up the root leaves no line in the log, so a line there means an install was run.
    EXPECT_EQ(!sb.logLines("npm.log").empty(), installTried && c.npm);
  }
}

TEST(PluginSource, UnreadableManifestCountsAsAbsentUntilInstalled) {
  NpmSandbox sb;
  // A file where the package directory should be: examining its manifest fails.
  nuvemo::testing::writeFile(sb.npmRoot + "/@nuvemo/claude-code", "not a directory");
  // With install off, the failed lookup is treated as if the package were absent and gives an
  // empty result. The direct call below returns the error for the same file.
  auto plan = nodejs::resolvePluginSource(kCtx, claudePluginPackage(), "", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, "");
  auto direct = nodejs::globalNpmPackagePath(kCtx, claudePluginPackage());
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().text().find("not a directory"), std::string::npos) << direct.error().text();
}

TEST(PluginSource, Allowed) {
  struct Case {
    const char* source;
    const char* err;
  };
  const Case cases[] = {
      {"/opt/plugins/claude-code", ""},
      {"  /trimmed  ", ""},
      {"https://example.com/market", ""},
      {"", "plugin source is empty"},
      {" \t ", "plugin source is empty"},
      {"/path with space", "plugin source contains whitespace or quotes"},
      {"/quote\"d", "plugin source contains whitespace or quotes"},
      {"/it's", "plugin source contains whitespace or quotes"},
      {"/tab\there", "plugin source contains whitespace or quotes"},
      {"http://example.com", "plugin source must be an https URL or absolute local path; got \"http://example.com\""},
      {"./plugin", "plugin source must be an https URL or absolute local path; got \"./plugin\""},
      {"relative/dir", "plugin source must be an https URL or absolute local path; got \"relative/dir\""},
  };
  // Outer blanks are trimmed before the checks, so "  /trimmed  " passes while a space inside a
  // path does not. In "/tab\there" the \t is a real tab followed by "here".
  for (const auto& c : cases) {
    auto st = pluginSourceAllowed(c.source);
    // Success is turned into an empty string, so one comparison covers accepted and rejected
    // sources.
    EXPECT_EQ(st ? std::string() : st.error().text(), c.err) << base::goQuote(c.source);
  }
}

}  // namespace
}  // namespace nuvemo::plugin
