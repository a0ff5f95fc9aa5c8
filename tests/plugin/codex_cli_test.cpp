// The Codex command-line layer against the fake codex, node and private runtime.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "codec/toml.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex_cli.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::cliErr;
using testutil::CodexSandbox;
using testutil::fake;
using testutil::opOf;

// The script echoes its arguments and nothing more. The mode can be lowered so that a test gets a
// file that exists but may not be executed, as with 0644 below.
void makeExecutable(const std::string& path, int mode = 0755) { writeFile(path, "#!/bin/sh\necho \"$@\"\n", mode); }

// Lays out one version folder in the plugin cache. hooks.json is always written, while
// bin/hook.mjs is written only on request, so a version made without it is found in the cache but
// fails validation.
void makePluginVersion(const std::string& codexHome, const std::string& version, bool withRunner) {
  std::string dir = codexHome + "/plugins/cache/nuvemo/nuvemo/" + version;
  writeFile(dir + "/hooks/hooks.json", R"({"hooks":{}})");
  if (withRunner) writeFile(dir + "/bin/hook.mjs", "//\n");
}

TEST(CodexCLI, FindsTheExecutable) {
  CodexSandbox sb;
  std::string bin = sb.path("bin");
  fs::create_directories(bin);
  makeExecutable(bin + "/codex");
  makeExecutable(sb.path("apps/noexec"), 0644);
  makeExecutable(sb.path("apps/chatgpt"));
  makeExecutable(sb.path("apps/codexapp"));
  // The order matters: the first entry does not exist, the second lacks the execute bit, and the
  // last two are both usable. A search that returns apps/chatgpt has therefore skipped two bad
  // candidates and stopped at the first good one.
  const std::vector<std::string> candidates{sb.path("apps/missing"), sb.path("apps/noexec"), sb.path("apps/chatgpt"),
                                            sb.path("apps/codexapp")};
  struct Case {
    std::string name;
    std::optional<std::string> cmd;
    std::string path;
    std::string goos;
    std::string want;  // empty: not found
  };
  // In the first row the search path holds a codex and two bundles are usable, yet the result is
  // empty: an override that cannot be resolved ends the search and does not fall back. The last
  // two rows differ only in the platform, which shows that bundles count on darwin and not on
  // linux.
  const Case cases[] = {
      {"override that cannot be found wins over everything", "no-such-codex", bin + ":/usr/bin", "darwin", ""},
      {"override by path", sb.path("apps/codexapp"), "/usr/bin", "linux", sb.path("apps/codexapp")},
      {"search path first", std::nullopt, bin + ":/usr/bin", "darwin", bin + "/codex"},
      {"app bundle on macOS, skipping one without execute bit", std::nullopt, "/usr/bin", "darwin",
       sb.path("apps/chatgpt")},
      {"no bundles elsewhere", std::nullopt, "/usr/bin", "linux", ""},
  };
  for (const auto& c : cases) {
    sb.env.set("NUVCLI_CODEX_CMD", c.cmd);
    sb.env.set("PATH", c.path);
    auto got = resolveCodexExecutableFromCandidates(c.goos, candidates);
    // An absent result is turned into an empty string so that it can be compared with the empty
    // want of the rows that expect no executable.
    EXPECT_EQ(got.value_or(""), c.want) << c.name;
  }
  // The order is part of the contract, since the first usable candidate wins: system-wide bundles
  // come before those in the home directory, and ChatGPT before Codex within each group.
  EXPECT_EQ(codexAppBundleCandidates("/h"),
            (std::vector<std::string>{"/Applications/ChatGPT.app/Contents/Resources/codex",
                                      "/Applications/Codex.app/Contents/Resources/codex",
                                      "/h/Applications/ChatGPT.app/Contents/Resources/codex",
                                      "/h/Applications/Codex.app/Contents/Resources/codex"}));
  // With no home directory only the two system-wide paths remain. No path is built from an empty
  // prefix.
  EXPECT_EQ(codexAppBundleCandidates("").size(), 2u);
}

TEST(CodexCLI, ConfigDirAndChildEnvironment) {
  CodexSandbox sb;
  struct Case {
    std::optional<std::string> nuvcli, codexHome;
    std::string want;
  };
  // The first row sets both variables, and NUVCLI_CODEX_CONFIG_DIR wins after its outer blanks are
  // trimmed. The second shows that an empty value counts as not set and that a blank inside the
  // path survives the trimming. With neither set, .codex in the sandbox is used.
  const Case cases[] = {
      {"  /a/dir  ", "/b", "/a/dir"},
      {"", "  /b/with space  ", "/b/with space"},
      {std::nullopt, std::nullopt, sb.path(".codex")},
  };
  for (const auto& c : cases) {
    sb.env.set("NUVCLI_CODEX_CONFIG_DIR", c.nuvcli);
    sb.env.set("CODEX_HOME", c.codexHome);
    // The question mark matches no expected value, so a failed lookup shows up as a plain
    // mismatch.
    EXPECT_EQ(codexConfigDir().value_or("?"), c.want);
    EXPECT_EQ(codexConfigPath().value_or("?"), c.want + "/config.toml");
  }
  // The first CODEX_HOME entry is replaced where it stands and the later duplicate is dropped, so
  // the child cannot pick up the older value.
  EXPECT_EQ(envWithValue({"A=1", "CODEX_HOME=/old", "B=2", "CODEX_HOME=/older"}, "CODEX_HOME", "/new"),
            (std::vector<std::string>{"A=1", "CODEX_HOME=/new", "B=2"}));
  // The name has to match up to the equals sign. CODEX_HOMEX only shares a prefix, so it stays as
  // it is and the new entry is appended at the end.
  EXPECT_EQ(envWithValue({"A=1", "CODEX_HOMEX=1"}, "CODEX_HOME", "/new"),
            (std::vector<std::string>{"A=1", "CODEX_HOMEX=1", "CODEX_HOME=/new"}));

  // The child sees the chosen directory, not the inherited CODEX_HOME.
  sb.env.set("NUVCLI_CODEX_CONFIG_DIR", sb.codexHome);
  // The two variables disagree on purpose: if the inherited value were passed on, the fake would
  // log /somewhere/else.
  sb.env.set("CODEX_HOME", "/somewhere/else");
  ASSERT_TRUE(addCodexMarketplace(kCtx));
  auto log = codec::parseJSON(sb.logLines("codex.log").at(0));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->getString("codex_home"), sb.codexHome);
}

TEST(CodexCLI, TrimsOutputForHints) {
  // Input that is blank after trimming gets a placeholder, so a hint never ends in nothing.
  EXPECT_EQ(trimForHint("  \n "), "(no output)");
  // Outer whitespace goes first, so the final newline leaves no trailing separator; only the line
  // break between the two words becomes "; ".
  EXPECT_EQ(trimForHint("  one\ntwo\n"), "one; two");
  std::string big(300, 'a');
  big += std::string(200, 'b');
  // Of the 500 characters only the last 200 are kept, here exactly the run of b. The three bytes
  // in front are the UTF-8 form of an ellipsis and mark the cut.
  EXPECT_EQ(trimForHint(big), "\xE2\x80\xA6" + std::string(200, 'b'));
}

TEST(CodexCLI, QuotedRuntimePathsRunVerbatimInAShell) {
  CodexSandbox sb;
  // Each name after the first holds a character that means something to some shell: a blank, a
  // variable, a command substitution, both kinds of quote, a backslash and a history mark.
  const std::string names[] = {"plain",        "with space", "dollar$HOME", "back`tick`",
                               "quote'single", "dq\"x",      "bs\\x",       "bang!x"};
  for (const auto& name : names) {
    std::string dir = sb.path("rt/" + name);
    std::string exe = dir + "/nuvemo-runtime";
    // The script prints its first two arguments with colons around them. The expected line appears
    // only if the shell took the quoted path as one word and passed hook and SessionStart on
    // separately.
    writeFile(exe, "#!/bin/sh\necho \"ran:$1:$2\"\n", 0755);
    std::string quoted = shellQuote(exe);
    // The exact text is fixed only for names without special characters, which get plain double
    // quotes. For the others the quoting style is left open and only the result in the shell
    // counts.
    if (name == "plain" || name == "with space") {
      EXPECT_EQ(quoted, "\"" + exe + "\"");
    }
    nuvemo::testing::RunOptions opts;
    // HOME has a known value, so an expanded dollar$HOME would turn into dollar/nonexistent and
    // the script would not be found.
    opts.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}};
    auto r = nuvemo::testing::runProcess({"/bin/sh", "-c", quoted + " hook SessionStart"}, opts);
    EXPECT_EQ(r.out, "ran:hook:SessionStart\n") << name << ": " << quoted << " " << r.err;
  }
}

TEST(CodexCLI, HookRuntimeCheck) {
  struct Case {
    std::string name;
    std::optional<std::string> runtime;
    bool doctorFails;
    std::optional<std::string> node;
    std::string nodeVersion;
    std::string op;       // empty: passes
    std::string message;  // checked when not empty
  };
  const std::string node = fake("node");
  // In the first row node is missing and the check still passes, so a healthy private runtime
  // makes node irrelevant. In the second row node is fine and the check still fails, so a broken
  // private runtime does not fall back to node. The remaining rows have no private runtime and
  // reach the node check, with 18 and 17 on either side of the limit.
  const Case cases[] = {
      {"healthy runtime", fake("nuvemo-runtime"), false, "no-such-node", "", "", ""},
      {"failing runtime", fake("nuvemo-runtime"), true, node, "v20.0.0", "probe-private-runtime", ""},
      {"node 18", std::nullopt, false, node, "v18.0.0", "", ""},
      {"node 17", std::nullopt, false, node, "v17.9.1", "",
       "node at " + node + " reports major version 17, but the Codex Hook runner requires Node 18 or newer"},
      {"garbage version", std::nullopt, false, node, "vabc", "probe-hook-runtime",
       "probe-hook-runtime failed on " + node + ": unexpected `node -v` output \"vabc\""},
      {"no node", std::nullopt, false, "no-such-node", "", "lookup-hook-runtime", ""},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    sb.env.set("NUVEMO_RUNTIME_CMD", c.runtime);
    sb.env.set("FAKE_RUNTIME_DOCTOR_FAIL", c.doctorFails ? std::optional<std::string>("1") : std::nullopt);
    sb.env.set("NUVCLI_NODE_CMD", c.node);
    sb.env.set("FAKE_NODE_VERSION", c.nodeVersion);
    auto st = assertCodexHookRuntime(kCtx);
    // Both fields must be empty for a case to count as passing. The node 17 case leaves op empty
    // and still expects an error, which only its message reveals.
    if (c.op.empty() && c.message.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    if (!c.op.empty()) {
      EXPECT_EQ(opOf(st.error()), c.op) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(cliErr(st.error()).message, c.message) << c.name;
    }
    // An old node is reported as a problem the user can solve: it has its own error type and a
    // hint with the command to run again.
    if (c.name == "node 17") {
      EXPECT_EQ(cliErr(st.error()).type, "invalid_args");
      EXPECT_EQ(cliErr(st.error()).hint, "Upgrade Node to 18 or newer, then re-run `nuvcli plugin install codex`");
    }
  }
}

TEST(CodexCLI, MarketplaceAddRetriesOnceAfterASourceConflict) {
  struct Case {
    std::string name;
    std::string existingSource;  // empty: none registered
    std::optional<std::string> fail;
    std::vector<std::string> calls;
    // When set, this is the complete hint, compared for equality and not as a prefix.
    std::string hintStart;  // empty: succeeds
  };
  // A registration from the repository's own address needs one add and no removal. With
  // someone/else registered, the add fails, the entry is removed and the add runs once more. If
  // the removal fails too, there is no second add. A network failure is no source conflict, so
  // nothing is removed.
  const Case cases[] = {
      {"fresh", "", std::nullopt, {"add"}, ""},
      {"already added", "https://github.com/Quorvane-AI/Nuvemo.git", std::nullopt, {"add"}, ""},
      {"conflict cleared", "someone/else", std::nullopt, {"add", "remove", "add"}, ""},
      {"conflict stays",
       "someone/else",
       "marketplace-remove",
       {"add", "remove"},
       "The nuvemo marketplace is registered from another source and deregistering it automatically did not clear "
       "the conflict. Run `codex plugin marketplace remove nuvemo` yourself, then retry `nuvcli plugin install codex`. "
       "Codex CLI output: Error: marketplace `nuvemo` is Already Added From A Different Source (someone/else)"},
      {"network",
       "",
       "marketplace-add",
       {"add"},
       "Marketplace add failed. Check network reachability for github.com/Quorvane-AI/Nuvemo and that the repo is "
       "reachable. To override, run the command manually and re-attempt `nuvcli plugin install codex`. Codex CLI "
       "output: Error: failed to clone https://github.com/Quorvane-AI/Nuvemo.git: could not resolve host"},
  };
  for (const auto& c : cases) {
    // Each case gets its own sandbox, so the config starts without an earlier registration and the
    // log holds only the calls of this case.
    CodexSandbox sb;
    if (!c.existingSource.empty()) {
      writeFile(sb.configPath(), "[marketplaces.nuvemo]\nsource = \"" + c.existingSource + "\"\n");
    }
    sb.env.set("FAKE_CODEX_FAIL", c.fail);
    auto st = addCodexMarketplace(kCtx);
    std::vector<std::string> calls;
    for (const auto& l : sb.logLines("codex.log")) {
      auto entry = codec::parseJSON(l);
      ASSERT_TRUE(entry) << l;
      // The logged arguments begin with plugin and marketplace, so index 2 is the verb: add or
      // remove.
      calls.push_back((*entry)["argv"].asArray().at(2).asString());
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.hintStart.empty()) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      auto doc = codec::parseTOML(readFile(sb.configPath()));
      ASSERT_TRUE(doc) << c.name;
      // Codex records the repository's address, not the owner/repo it was given.
      EXPECT_EQ((*doc)["marketplaces"]["nuvemo"].getString("source"), "https://github.com/Quorvane-AI/Nuvemo.git")
          << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    // Both failing cases report the add, even where the removal failed as well. What sets them
    // apart is the hint, which quotes the output of the add.
    EXPECT_EQ(cliErr(st.error()).message, "exec failed on codex plugin marketplace add: exit status 1") << c.name;
    EXPECT_EQ(cliErr(st.error()).hint, c.hintStart) << c.name;
  }
}

TEST(CodexCLI, UpgradeAndDeregister) {
  CodexSandbox sb;
  ASSERT_TRUE(addCodexMarketplace(kCtx));
  ASSERT_TRUE(upgradeCodexMarketplace(kCtx));
  sb.env.set("FAKE_CODEX_FAIL", "marketplace-upgrade");
  auto st = upgradeCodexMarketplace(kCtx);
  ASSERT_FALSE(st);
  EXPECT_EQ(
      cliErr(st.error()).hint,
      "Marketplace upgrade failed, so the nuvemo plugin cache may be stale. Run `codex plugin marketplace upgrade "
      "nuvemo` manually when network is available. Codex CLI output: Error: failed to fetch marketplace `nuvemo`: "
      "network unreachable");
  // With the executable gone, the upgrade stops at the lookup, before any command is run, and the
  // error carries a different op.
  sb.env.set("NUVCLI_CODEX_CMD", "no-such-codex");
  EXPECT_EQ(opOf(upgradeCodexMarketplace(kCtx).error()), "lookup-cli");

  // A failing removal only warns; the working copy goes either way.
  sb.env.set("NUVCLI_CODEX_CMD", fake("codex"));
  // The executable has to be found again first, otherwise the removal would fail at the lookup and
  // not in Codex itself.
  sb.env.set("FAKE_CODEX_FAIL", "marketplace-remove");
  std::string root = sb.codexHome + "/.tmp/marketplaces/nuvemo";
  // The working copy must exist at this point, or its absence after the deregistration would prove
  // nothing.
  ASSERT_TRUE(fs::exists(root));
  ::testing::internal::CaptureStderr();
  deregisterCodexMarketplace(kCtx);
  std::string warned = ::testing::internal::GetCapturedStderr();
  // A match at position 0 means the text starts with this prefix. What follows is the detail of
  // the failure and is left open.
  EXPECT_EQ(warned.rfind("warning: `codex plugin marketplace remove nuvemo` failed: ", 0), 0u) << warned;
  EXPECT_FALSE(fs::exists(root));

  // The failed removal above is now repeated with a working fake, and this time the entry has to
  // leave the config as well.
  sb.env.set("FAKE_CODEX_FAIL", std::nullopt);
  deregisterCodexMarketplace(kCtx);
  auto doc = codec::parseTOML(readFile(sb.configPath()));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["marketplaces"].find("nuvemo"), nullptr);

  // Codex fails a removal of a marketplace it no longer holds: nothing to warn about.
  ::testing::internal::CaptureStderr();
  deregisterCodexMarketplace(kCtx);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(removeCodexMarketplace(kCtx));
  // The last logged call is a removal, so the success above comes from judging the answer Codex
  // gave and not from skipping the command.
  EXPECT_NE(sb.logLines("codex.log").back().find(R"(["plugin", "marketplace", "remove", "nuvemo"])"),
            std::string::npos);
}

TEST(CodexCLI, InstallsThePluginAndReadsItsPath) {
  struct Case {
    std::optional<std::string> fail;
    std::string op;  // empty: succeeds
    std::string hint;
  };
  // The ops follow the order of the steps: running the command, parsing its output as JSON,
  // reading installedPath from it, and validating the folder it names. Each failing row gets one
  // step further than the row before it.
  const Case cases[] = {
      {std::nullopt, "", ""},
      {"plugin-add", "exec",
       "The Nuvemo marketplace is configured but the plugin cache could not be installed. Codex CLI output: Error: "
       "failed to download plugin `nuvemo@nuvemo`: connection reset"},
      {"plugin-garbage", "parse-json",
       "Codex returned an unexpected plugin installation response: Installed nuvemo@nuvemo"},
      {"plugin-nopath", "verify", ""},
      {"plugin-broken", "verify-plugin", ""},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    // The marketplace is registered before the failure is switched on, so only the plugin
    // installation meets it.
    ASSERT_TRUE(addCodexMarketplace(kCtx));
    sb.env.set("FAKE_CODEX_FAIL", c.fail);
    auto path = installCodexPlugin(kCtx);
    if (c.op.empty()) {
      ASSERT_TRUE(path) << path.error().text();
      EXPECT_EQ(*path, sb.codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0");
      continue;
    }
    ASSERT_FALSE(path) << c.op;
    EXPECT_EQ(opOf(path.error()), c.op);
    if (!c.hint.empty()) {
      EXPECT_EQ(cliErr(path.error()).hint, c.hint);
    }
    if (c.op == "verify") {
      EXPECT_EQ(cliErr(path.error()).message,
                "verify failed on codex plugin add: installedPath missing from Codex response");
    }
  }
}

TEST(CodexCLI, FindsTheNewestValidCachedVersion) {
  CodexSandbox sb;
  std::string root = sb.codexHome + "/plugins/cache/nuvemo/nuvemo";
  // The lookup runs again on each call, so the same expression can be checked after every change
  // to the cache.
  auto find = [&] { return findCodexInstalledPath(sb.configPath()); };
  EXPECT_EQ(find().error().text().rfind("installed plugin cache missing under " + root + ": open " + root, 0), 0u);

  fs::create_directories(root);
  // A plain file among the versions is ignored: the error is that of a cache with no plugin in it,
  // not that of an invalid version.
  writeFile(root + "/stray-file", "");
  EXPECT_EQ(find().error().text(), "hooks/hooks.json missing from installed Nuvemo plugin cache under " + root);

  makePluginVersion(sb.codexHome, "1.0.0", false);
  // When a version is there but none is valid, the error names what is wrong with it, here the
  // missing runner.
  EXPECT_EQ(find().error().text(), "installed Nuvemo plugin cache under " + root +
                                       " is invalid: bin/hook.mjs missing: stat " + root +
                                       "/1.0.0/bin/hook.mjs: no such file or directory");
  // 0.9.0 is older than 1.0.0 but complete, so it is returned: an invalid version is passed over
  // and does not block an older valid one.
  makePluginVersion(sb.codexHome, "0.9.0", true);
  EXPECT_EQ(find().value_or(""), root + "/0.9.0");
  makePluginVersion(sb.codexHome, "1.1.0", true);
  EXPECT_EQ(find().value_or(""), root + "/1.1.0");

  // A directory with the name of the hooks file exists on disk, so a check for mere existence
  // would accept it.
  fs::create_directories(root + "/2.0.0/hooks/hooks.json");
  EXPECT_EQ(validateCodexInstalledPath(root + "/2.0.0").error().text(), "hooks/hooks.json is a directory");
  EXPECT_EQ(validateCodexInstalledPath(root + "/stray-file").error().text(),
            "installed plugin path is not a directory");
}

TEST(CodexCLI, RewritesOnlyNuvemoHooksAndOnlyOnce) {
  CodexSandbox sb;
  std::string dir = sb.path("plugin");
  // The input mixes two forms of Nuvemo hook, the node runner and an older runtime path, with
  // entries that must stay: a foreign command, a prompt entry that mentions hook.mjs without being
  // a command, and an event whose value is not an array.
  writeFile(dir + "/hooks/hooks.json", R"({
  "hooks": {
    "SessionStart": [{"hooks": [{"type": "command", "command": "node \"${PLUGIN_ROOT}/bin/hook.mjs\" SessionStart", "timeout": 30}]}],
    "Stop": [{"matcher": "*", "hooks": [
      {"type": "command", "command": "/old/nuvemo-runtime hook Stop"},
      {"type": "command", "command": "echo a&b"},
      {"type": "prompt", "command": "hook.mjs"}
    ]}],
    "Odd": "not an array"
  },
  "version": 1.0
})");
  std::string rt = "/Users/me/.nuvemo/bin/nuvemo-runtime";
  auto changed = rewriteCodexHooksRuntime(dir, rt);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(*changed);
  // Only the two Nuvemo commands change, and each keeps its event name as the argument; the
  // timeout and the matcher stay. The whole file is written anew, so keys come out sorted, 1.0
  // becomes 1 and the ampersand is escaped. In the raw string that escape is six literal
  // characters.
  EXPECT_EQ(readFile(dir + "/hooks/hooks.json"), R"({
  "hooks": {
    "Odd": "not an array",
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "\"/Users/me/.nuvemo/bin/nuvemo-runtime\" hook SessionStart",
            "timeout": 30,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "\"/Users/me/.nuvemo/bin/nuvemo-runtime\" hook Stop",
            "type": "command"
          },
          {
            "command": "echo a\u0026b",
            "type": "command"
          },
          {
            "command": "hook.mjs",
            "type": "prompt"
          }
        ],
        "matcher": "*"
      }
    ]
  },
  "version": 1
}
)");
  EXPECT_EQ(fileMode(dir + "/hooks/hooks.json"), 0644);
  auto before = fs::last_write_time(dir + "/hooks/hooks.json");
  // An error would become true here and fail the check, so only a successful run that changed
  // nothing passes. It also shows that the rewritten commands are still recognised as Nuvemo's,
  // since finding none is an error.
  EXPECT_FALSE(rewriteCodexHooksRuntime(dir, rt).value_or(true));
  // The unchanged time shows that the file was not written again, which equal content alone would
  // not.
  EXPECT_EQ(fs::last_write_time(dir + "/hooks/hooks.json"), before);

  struct Bad {
    std::string content;
    std::string error;
  };
  // Finding no Nuvemo hook is an error and not the same as having nothing to change. For the
  // unparsable file only the start of the message is compared, because the parser's own detail
  // follows it.
  const Bad bad[] = {
      {R"({"hooks": []})", "hooks.json has no hooks object"},
      {R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo hi"}]}]}})",
       "hooks.json contains no Nuvemo command hooks"},
      {"{oops", "parse hooks.json: "},
  };
  for (const auto& b : bad) {
    writeFile(dir + "/hooks/hooks.json", b.content);
    auto r = rewriteCodexHooksRuntime(dir, rt);
    ASSERT_FALSE(r) << b.content;
    EXPECT_EQ(r.error().text().rfind(b.error, 0), 0u) << r.error().text();
  }
}

}  // namespace
}  // namespace nuvemo::plugin
