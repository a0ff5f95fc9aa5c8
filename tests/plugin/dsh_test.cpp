// The DeepSeek Harness writer on real files in a sandbox home: detection, the plan's
// refusals, the commit of both patch files and .env, verification and removal, with the
// fake launcher as a real child process.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "dsh_test_env.h"
#include "plugin/hosts/dsh/dsh.h"
#include "plugin/hosts/dsh/dsh_blocks.h"
#include "plugin/registry.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::DshSandbox;
using testutil::opOf;

// Default credentials for every install() and envBlock() call that passes none. The rotation test
// builds its own set with the same API base, so the two env blocks differ in agent id and token
// alone.
const WriteParams kParams{"agt_1", "nvt_secret", "https://api.example.test"};

// A home under the sandbox, a launcher folder with a new enough Node.js, and npx there
// for the memory command.
class DshWriterTest : public ::testing::Test {
 protected:
  // Derives every path from the sandbox but creates nothing under home, so a test starts with no
  // patch file, no .env and not even the .dsh folder. The launcher folder goes on PATH last, once
  // it has been filled.
  DshWriterTest() {
    home = sb.path(".dsh");
    web = home + "/profiles/web/cordis.patch.yml";
    headless = home + "/profiles/headless/cordis.patch.yml";
    envPath = home + "/.env";
    bin = sb.binDir("bin", {"dsh", "npx", "pnpm"}, "v22.19.0");
    sb.usePath(bin);
  }

  // Plans and commits in one step, with an empty config path so that the writer resolves its own
  // files. A refused plan is handed back as the error, so checking the result covers both steps.
  // Prepare is not part of it: tests that need the package in the profiles call that first.
  base::Result<WriteResult> install(const WriteParams& params = kParams) {
    auto plan = writer.Plan(kCtx, "");
    if (!plan) return base::fail(plan.error());
    return writer.Commit(kCtx, &*plan, params);
  }

  // The patch block takes no credentials, so its text stays the same when the token is rotated.
  // Expected blocks come from the shared builders: the tests pin where a block lands and what
  // surrounds it, not its wording.
  std::string patchBlock() const { return dshPatchManagedBlock(); }
  std::string envBlock(const WriteParams& params = kParams) const {
    // Building the block can fail. The failure is recorded here and an empty string returned, so
    // the caller's comparison still runs instead of dereferencing an error.
    auto block = dshEnvManagedBlock(params);
    EXPECT_TRUE(block) << block.error().text();
    return block ? *block : "";
  }

  // Declared first, so the sandbox is built before the writer and the paths, and destroyed after
  // them.
  DshSandbox sb;
  dshWriter writer;
  std::string home, web, headless, envPath, bin;
};

TEST_F(DshWriterTest, HomeAndManagedPaths) {
  auto h = dshHomePath();
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, home);
  // Surrounding spaces are trimmed and a relative value is resolved against the working directory,
  // so this gives rel/home under the current path.
  sb.env.set("DSH_HOME", "  rel/home  ");
  EXPECT_THAT(dshHomePath(), Holds((fs::current_path() / "rel/home").string()));
  sb.env.set("DSH_HOME", sb.path("custom"));
  auto paths = resolveDshManagedPaths("");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->patches, (std::vector<std::string>{sb.path("custom/profiles/web/cordis.patch.yml"),
                                                      sb.path("custom/profiles/headless/cordis.patch.yml")}));
  EXPECT_EQ(paths->env, sb.path("custom/.env"));
  // An explicit config path takes the place of the web patch alone. The headless patch still
  // follows DSH_HOME, which is why it stays under custom.
  paths = resolveDshManagedPaths(sb.path("elsewhere/p.yml"));
  EXPECT_EQ(paths->patches.front(), sb.path("elsewhere/p.yml"));
  EXPECT_EQ(paths->patches.back(), sb.path("custom/profiles/headless/cordis.patch.yml"));
}

TEST_F(DshWriterTest, Detect) {
  dshDetector det;
  // This folder has npx and a recent Node.js but no dsh, so the result can turn to installed only
  // through what lies under home.
  sb.usePath(sb.binDir("nodsh", {"npx"}, "v22.19.0"));
  auto out = det.Detect(kCtx);
  ASSERT_TRUE(out.detection);
  EXPECT_FALSE(out.detection->installed);
  // The path is reported even though the file is missing, so a caller can show where the
  // configuration would go.
  EXPECT_EQ(out.detection->configPath, web);
  EXPECT_FALSE(out.detection->configExists);
  EXPECT_FALSE(out.detection->hasNuvemoEntry);

  // Usage traces, then a real launcher, each count as installed.
  struct Trace {
    const char* path;
    bool dir;
  } traces[] = {{"settings.yaml", false}, {".credentials.yaml", false}, {"sessions", true}};
  // Each trace is made alone and taken away again, so a pass cannot come from one left by the
  // round before.
  for (const auto& t : traces) {
    if (t.dir) {
      fs::create_directories(home + "/" + t.path);
    } else {
      writeFile(home + "/" + t.path, "x: 1\n");
    }
    EXPECT_TRUE(det.Detect(kCtx).detection->installed) << t.path;
    fs::remove_all(home + "/" + t.path);
  }
  // The folder stays in place after this check. Switching PATH to bin is then the one change
  // before the next check, which shows that the launcher by itself is enough.
  fs::create_directories(home + "/settings.yaml");
  EXPECT_FALSE(det.Detect(kCtx).detection->installed) << "a folder named settings.yaml is no trace";
  sb.usePath(bin);
  EXPECT_TRUE(det.Detect(kCtx).detection->installed);

  // An .env file alone sets configExists, though neither patch file is there yet. Without a
  // managed block in it, hasNuvemoEntry stays false until the install.
  writeFile(envPath, "OTHER=1\n");
  out = det.Detect(kCtx);
  EXPECT_TRUE(out.detection->configExists);
  EXPECT_FALSE(out.detection->hasNuvemoEntry);
  ASSERT_TRUE(install());
  EXPECT_TRUE(det.Detect(kCtx).detection->hasNuvemoEntry);

  // Managed blocks alone count as installed; a broken file is a detection error.
  sb.usePath(sb.binDir("nodsh2", {}, nullptr));
  // With the launcher off PATH and this last leftover gone, only the files written by install()
  // remain under home.
  fs::remove_all(home + "/settings.yaml");
  EXPECT_TRUE(det.Detect(kCtx).detection->installed);
  // Overwrites the headless block with a mapping. The web patch and .env still hold valid blocks,
  // yet the result is an error with no detection rather than a partial answer.
  writeFile(headless, "key: value\n");
  out = det.Detect(kCtx);
  EXPECT_FALSE(out.detection);
  EXPECT_EQ(cliErr(out.err).message, "DSH patch at " + headless + " must be a YAML sequence");
}

TEST_F(DshWriterTest, PlanRefusesFilesItCannotEditAndWritesNothing) {
  // An empty message means that only the error type is checked, as for the unclosed sequence. The
  // two env cases differ in kind: the first defines the token outside any block, the second opens
  // a block that never ends.
  struct Case {
    const char* file;
    const char* text;
    std::string message;
  } cases[] = {
      {"web", "key: value\n", "DSH patch at " + web + " must be a YAML sequence"},
      {"headless", "- insert:\n    - id: memory-nuvemo\n",
       "DSH patch at " + headless +
           " already contains id \"memory-nuvemo\" outside the "
           "nuvcli-managed block"},
      {"web", "- [unclosed\n", ""},
      {"env", "NUVEMO_AGENT_TOKEN=nvt_old\n",
       "DSH env file at " + envPath + " already defines NUVEMO_AGENT_TOKEN outside the nuvcli-managed block"},
      {"env", "# >>> nuvemo-memory credentials managed by nuvcli\nNUVEMO_API_BASE=x\n",
       "managed block markers are malformed in " + envPath},
  };
  for (const auto& c : cases) {
    // Starting without a home gives the folder check at the end its meaning. For a patch case
    // writeFile has to create profiles itself, while for an env case only Plan could have created
    // it.
    fs::remove_all(home);
    std::string path = std::string(c.file) == "web" ? web : std::string(c.file) == "headless" ? headless : envPath;
    writeFile(path, c.text);
    auto before = readFile(path);
    auto plan = writer.Plan(kCtx, "");
    ASSERT_FALSE(plan) << c.text;
    EXPECT_EQ(cliErr(plan.error()).type, "invalid_args") << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(cliErr(plan.error()).message, c.message);
    }
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(fs::exists(home + "/profiles"), std::string(c.file) != "env") << "plan creates no folders";
  }
}

TEST_F(DshWriterTest, PlanPreview) {
  // An empty sequence is a valid patch, so one of the three files exists while web and .env are
  // missing, and the plan has to tell them apart.
  writeFile(headless, "[]\n");
  auto plan = writer.Plan(kCtx, "");
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->ConfigPath, web);
  // These three fields describe ConfigPath, the web patch. It is missing, so it will be created
  // and has nothing to back up, whatever the state of the headless file.
  EXPECT_TRUE(plan->WillCreate);
  EXPECT_FALSE(plan->WillReplace);
  EXPECT_TRUE(plan->BackupPath.empty());
  ASSERT_EQ(plan->auxiliaryFiles.size(), 2u);
  EXPECT_EQ(plan->auxiliaryFiles[0].Path, headless);
  EXPECT_TRUE(plan->auxiliaryFiles[0].Exists);
  EXPECT_EQ(plan->auxiliaryFiles[1].Path, envPath);
  const codec::Value& preview = *plan->PreviewEntry;
  EXPECT_EQ(codec::writeJSON(*preview.find("patchFiles")), R"([")" + web + R"(",")" + headless + R"("])");
  EXPECT_EQ(codec::writeJSON(*preview.find("profiles")), R"(["web","headless"])");
  // Plan is called without credentials, so the preview shows placeholders for the agent id and
  // token. The real values arrive with Commit.
  const std::pair<const char*, std::string> members[] = {
      {"envFile", envPath},
      {"nativePlugin", "@nuvemo/dsh"},
      {"mcpPlugin", "@deepseek-ai/dsh-mcp-client"},
      {"mcpServer", "@nuvemo/memory-mcp@latest"},
      {"serverName", "nuvemo"},
      {"agentId", "agt_<assigned-on-commit>"},
      {"agentToken", "nvt_<assigned-on-commit>"},
  };
  for (const auto& [key, want] : members) EXPECT_EQ(preview.getString(key), want) << key;
  // Seven string members plus patchFiles and profiles make nine. A member added to the preview
  // fails here until it is listed above.
  EXPECT_EQ(preview.asObject().size(), std::size(members) + 2);
  EXPECT_FALSE(fs::exists(home + "/profiles/web"));
}

TEST_F(DshWriterTest, CommitWritesBothPatchesAndEnvThenReplacesInPlace) {
  auto first = install();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->ConfigPath, web);
  EXPECT_TRUE(first->WroteNewEntry);
  EXPECT_EQ(first->BackupPath, "");
  EXPECT_EQ(
      first->NextSteps,
      std::vector<std::string>{"Restart DeepSeek Harness, or wait for its patch watcher to reload the configuration."});
  for (const auto& p : {web, headless}) {
    // In a new file the block stands alone, with no header and no blank line before it.
    EXPECT_EQ(readFile(p), patchBlock());
    EXPECT_EQ(fileMode(p), 0600);
    EXPECT_EQ(fileMode(fs::path(p).parent_path()), 0700);
  }
  EXPECT_EQ(readFile(envPath), envBlock());
  EXPECT_EQ(fileMode(envPath), 0600);

  // The user's own lines stay first; a second install replaces only the blocks.
  const std::string userPatch = "# mine\n- patch:\n    id: theme\n    value: dark\n";
  // Both files are loosened to 0644 on purpose: the check further down shows that rewriting .env
  // brings it back to 0600, as it holds the token.
  writeFile(headless, userPatch + "\n" + patchBlock(), 0644);
  writeFile(envPath, "OPENAI_KEY=sk-user\n\n" + envBlock(), 0644);
  // Only the id and token change, so the headless file must come out byte for byte the same, while
  // .env gets the new block after the user's line.
  const WriteParams rotated{"agt_2", "nvt_rotated", "https://api.example.test"};
  auto second = install(rotated);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->WroteNewEntry);
  EXPECT_EQ(second->BackupPath, "") << "the patch files were ours from the start";
  EXPECT_EQ(readFile(headless), userPatch + "\n" + patchBlock());
  EXPECT_EQ(readFile(envPath), "OPENAI_KEY=sk-user\n\n" + envBlock(rotated));
  EXPECT_EQ(fileMode(envPath), 0600);
  // Files that already carry our blocks are not copied: a backup is the user's file
  // from before the install, and must not keep an old token.
  EXPECT_FALSE(fs::exists(headless + "-bak"));
  EXPECT_FALSE(fs::exists(envPath + "-bak"));
}

TEST_F(DshWriterTest, CommitRefusesFilesChangedSincePlan) {
  struct Case {
    std::string path;
    const char* op;
  } cases[] = {{web, "concurrent-create"}, {headless, "concurrent-create"}, {envPath, "concurrent-create"}};
  for (const auto& c : cases) {
    // Every round plans against an empty home, so the plan records all three files as absent. A
    // file that turns up afterwards is refused even when its content, an empty sequence, is a
    // patch that Plan would accept.
    fs::remove_all(home);
    auto plan = writer.Plan(kCtx, "");
    ASSERT_TRUE(plan);
    writeFile(c.path, "[]\n");
    auto r = writer.Commit(kCtx, &*plan, kParams);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(opOf(r.error()), c.op) << c.path;
    EXPECT_EQ(readFile(c.path), "[]\n");
    // Looks at .env for the two patch cases and at web for the env case. A conflict found only
    // when a file's turn to be written came could leave an earlier file already on disk.
    EXPECT_FALSE(fs::exists(c.path == envPath ? web : envPath)) << "nothing else written";
  }
  // An edit of an existing auxiliary file.
  fs::remove_all(home);
  writeFile(envPath, "A=1\n");
  auto plan = writer.Plan(kCtx, "");
  ASSERT_TRUE(plan);
  // The new text is five bytes instead of four, so the two versions differ in size as well as
  // content, even if their timestamps are equal.
  writeFile(envPath, "A=12\n");
  auto r = writer.Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(r);
  EXPECT_EQ(opOf(r.error()), "concurrent-edit");
  EXPECT_FALSE(fs::exists(web));

  // A null plan gives an internal error rather than a crash, and a plan made for another host is
  // turned away by its platform name.
  EXPECT_EQ(cliErr(writer.Commit(kCtx, nullptr, kParams).error()).type, "internal");
  WritePlan other;
  other.platform = "codex";
  EXPECT_EQ(cliErr(writer.Commit(kCtx, &other, kParams).error()).message, "unexpected plan platform \"codex\"");
}

TEST_F(DshWriterTest, Verify) {
  // Puts the native package into both profiles through the fake launcher. Verify looks for it
  // there, so an install without this step would not verify.
  ASSERT_TRUE(writer.Prepare(kCtx, nullptr));
  auto result = install();
  ASSERT_TRUE(result);
  auto st = writer.Verify(kCtx, &*result);
  ASSERT_TRUE(st) << st.error().text();

  // Each fault is introduced into an install that has just verified. The mode is put back
  // afterwards, so that the next failure has a cause of its own.
  fs::permissions(envPath, fs::perms(0644));
  st = writer.Verify(kCtx, &*result);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message,
            "verify-mode failed on " + envPath + ": credential file permissions are 0644, want 0600");
  fs::permissions(envPath, fs::perms(0600));

  // The override names a command that is not on PATH. Clearing it brings back the default, for
  // which bin holds npx.
  sb.env.set("NUVCLI_DSH_MEMORY_COMMAND", "nuvemo-memory-missing");
  EXPECT_EQ(opOf(writer.Verify(kCtx, &*result).error()), "verify-command");
  sb.env.set("NUVCLI_DSH_MEMORY_COMMAND", std::nullopt);

  // Empties the bundle list of the headless profile while web stays active: one profile without
  // the package is enough to fail.
  writeFile(home + "/profiles/headless/package.json", R"({"dsh": {"profile": {"bundles": []}}})");
  st = writer.Verify(kCtx, &*result);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message,
            "verify-package failed on @nuvemo/dsh: package is not installed and active "
            "in every managed DSH profile");
  writeFile(home + "/profiles/headless/package.json", "{not json");
  EXPECT_EQ(opOf(writer.Verify(kCtx, &*result).error()), "parse-profile");

  // The headless package.json is still broken at this point, so this failure and the next also pin
  // an order: the patch and credentials blocks are checked before the profiles are parsed.
  writeFile(headless, "[]\n");
  st = writer.Verify(kCtx, &*result);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message, "verify failed on " + headless + ": Nuvemo DSH patch is missing");
  writeFile(headless, patchBlock());
  fs::remove(envPath);
  EXPECT_EQ(cliErr(writer.Verify(kCtx, &*result).error()).message,
            "verify failed on " + envPath + ": Nuvemo DSH credentials block is missing");
}

TEST_F(DshWriterTest, RemoveLeavesTheUsersLines) {
  ASSERT_TRUE(writer.Prepare(kCtx, nullptr));
  ASSERT_TRUE(install());
  // The user's lines, a blank separator and the block. Removal has to take the separator as well,
  // since the text expected below ends right after the id line.
  writeFile(headless, "# keep\n- patch:\n    id: theme\n\n" + patchBlock());
  // Drops the calls that Prepare logged, so the log read below holds the removals alone.
  fs::remove(sb.path("dsh.log"));

  auto removed = writer.Remove(kCtx, "");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(removed->ConfigPath, web);
  // Prepare had the launcher create the web patch before install() ran, so that template counts as
  // a file from before the install and was backed up.
  EXPECT_EQ(removed->BackupPath, web + "-bak");
  EXPECT_EQ(readFile(web), readFile(web + "-bak")) << "the launcher's template comes back as it made it";
  // The template ends in an empty sequence, which has to be back once the block's items are gone.
  EXPECT_TRUE(readFile(web).ends_with("\n[]\n"));
  EXPECT_EQ(readFile(headless), "# keep\n- patch:\n    id: theme\n");
  EXPECT_FALSE(fs::exists(envPath)) << "an env file holding only the block is deleted";
  EXPECT_FALSE(fs::exists(envPath + "-bak")) << "no copy of the token stays behind";
  auto log = sb.logLines("dsh.log");
  // One launcher call for each profile, web first. The first is matched with its full argument
  // list, the second by profile and verb.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(R"(["plugin", "--profile", "web", "remove", "--workspace-root", "@nuvemo/dsh"])"),
            std::string::npos);
  EXPECT_NE(log[1].find(R"("headless", "remove")"), std::string::npos);
  EXPECT_THAT(dshNativePackageInstalled(home), Holds(false));

  // Nothing left to remove.
  removed = writer.Remove(kCtx, "");
  // A repeated removal succeeds and reports that nothing was removed, so an uninstall can be run
  // again without an error.
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->Removed);

  // Here .env alone holds a block, and that is enough for Removed to be true. The separator before
  // the block and the blank lines after it go too, leaving one line feed after A=1.
  writeFile(envPath, "A=1\n\n" + envBlock() + "\n\n");
  removed = writer.Remove(kCtx, "");
  ASSERT_TRUE(removed->Removed);
  EXPECT_EQ(readFile(envPath), "A=1\n");
  EXPECT_EQ(fileMode(envPath), 0600);
}

// A launcher that fails to take the package out says why, as it does for an install.
TEST_F(DshWriterTest, RemoveFailureKeepsTheLaunchersReason) {
  ASSERT_TRUE(writer.Prepare(kCtx, nullptr));
  ASSERT_TRUE(install());
  // The reason starts with a space, has a double space inside and is followed by a stack line. The
  // message drops the leading space and the stack line, keeps the double space and joins the
  // launcher's own line with a semicolon.
  sb.env.set("FAKE_DSH_FAIL", " ERR_PNPM_NO_PKG  @nuvemo/dsh is not a dependency\n    at remove (file:///p.js:1:1)");
  auto removed = writer.Remove(kCtx, "");
  ASSERT_FALSE(removed);
  // The op carries the profile's name. Web is handled first, so it is the one reported.
  EXPECT_EQ(testutil::opOf(removed.error()), "dsh-profile-remove-web");
  EXPECT_EQ(cliErr(removed.error()).message,
            "dsh-profile-remove-web failed on @nuvemo/dsh: exit status 1: ERR_PNPM_NO_PKG  @nuvemo/dsh is not a "
            "dependency; dsh: pnpm failed in profile directory " +
                home + "/profiles/web");
  EXPECT_EQ(cliErr(removed.error()).hint,
            "Fix what the DeepSeek Harness launcher reported, then retry `nuvcli plugin uninstall dsh`");
}

// Patch and .env files kept in a dotfiles checkout and linked into the DSH home.
TEST_F(DshWriterTest, LinkedFilesAreEditedThroughTheirLinks) {
  ASSERT_TRUE(writer.Prepare(kCtx, nullptr));
  const std::string dot = sb.path("dotfiles");
  // The two targets start with different modes, and both hold a line of the user's that has to
  // survive the install and the removal.
  writeFile(dot + "/web.yml", "# mine\n", 0644);
  writeFile(dot + "/dsh.env", "OPENAI_KEY=sk-user\n", 0600);
  fs::create_directories(fs::path(web).parent_path());
  fs::remove(web);  // the launcher's template, replaced by the user's link
  fs::create_symlink(dot + "/web.yml", web);
  fs::create_symlink(dot + "/dsh.env", envPath);

  auto res = install();
  ASSERT_TRUE(res) << res.error().text();
  // Replacing the link with a plain file would leave the copy in the checkout out of date, so the
  // links themselves are checked as well as the text behind them.
  EXPECT_TRUE(fs::is_symlink(web));
  EXPECT_TRUE(fs::is_symlink(envPath));
  // One blank line separates the user's text from the block, in the patch and in .env alike.
  EXPECT_EQ(readFile(dot + "/web.yml"), "# mine\n\n" + patchBlock());
  EXPECT_EQ(readFile(dot + "/dsh.env"), "OPENAI_KEY=sk-user\n\n" + envBlock());
  // Backups are placed beside the link's target, not beside the link in the DSH home.
  EXPECT_EQ(res->BackupPath, dot + "/web.yml-bak");
  EXPECT_EQ(readFile(dot + "/dsh.env-bak"), "OPENAI_KEY=sk-user\n");
  ASSERT_TRUE(writer.Verify(kCtx, &*res));

  auto removed = writer.Remove(kCtx, "");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(fs::is_symlink(web));
  EXPECT_TRUE(fs::is_symlink(envPath));
  EXPECT_EQ(readFile(dot + "/web.yml"), "# mine\n[]\n") << "a comments-only patch would not load";
  EXPECT_EQ(readFile(dot + "/dsh.env"), "OPENAI_KEY=sk-user\n");

  // A linked .env that held only the block is emptied: unlinking it would leave the token in the target.
  ASSERT_TRUE(install());
  // Written straight to the target, which drops the user's key so that the block is all the file
  // holds.
  writeFile(dot + "/dsh.env", envBlock(), 0600);
  ASSERT_TRUE(writer.Remove(kCtx, ""));
  EXPECT_TRUE(fs::is_symlink(envPath));
  EXPECT_EQ(readFile(dot + "/dsh.env"), "");

  // A link that leads nowhere stops the plan before anything is written.
  fs::remove(envPath);
  fs::create_symlink(dot + "/missing.env", envPath);
  const std::string before = readFile(dot + "/web.yml");
  auto plan = writer.Plan(kCtx, "");
  ASSERT_FALSE(plan);
  // Plan itself reports the dangling link, so no Commit is needed to find it.
  EXPECT_EQ(opOf(plan.error()), "symlink");
  EXPECT_EQ(readFile(dot + "/web.yml"), before);
}

// A file removal cannot edit safely stops it before any file is changed.
TEST_F(DshWriterTest, RemoveRefusesBeforeChangingAnything) {
  // Without Prepare the web patch holds the block and nothing else. Finding it unchanged later
  // proves that removal never got as far as editing it.
  ASSERT_TRUE(install());
  // Neither fault is in web, the first managed path, so a removal that checked and edited one file
  // at a time would already have changed web before meeting it. The env case holds two complete
  // blocks.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {envPath, envBlock() + envBlock()},
      {headless, "key: value\n"},
  };
  for (const auto& c : cases) {
    const std::string saved = readFile(c.path);
    writeFile(c.path, c.text, 0600);
    auto removed = writer.Remove(kCtx, "");
    ASSERT_FALSE(removed) << c.path;
    EXPECT_EQ(cliErr(removed.error()).type, "invalid_args");
    EXPECT_EQ(readFile(web), patchBlock()) << c.path;
    EXPECT_FALSE(fs::exists(web + "-bak")) << c.path;
    // Puts the good text back, so that the next case meets only its own fault.
    writeFile(c.path, saved, 0600);
  }
}

TEST_F(DshWriterTest, RemoveWithoutALauncher) {
  // The package is installed while the launcher can still be found. PATH then loses both dsh and
  // Node.js, so the removal must fail and say what is left to do by hand.
  ASSERT_TRUE(writer.Prepare(kCtx, nullptr));
  sb.usePath(sb.binDir("nodsh", {}, nullptr));
  auto removed = writer.Remove(kCtx, "");
  ASSERT_FALSE(removed);
  EXPECT_EQ(cliErr(removed.error()).message, "no DeepSeek Harness launcher with Node.js 22.19+ was found on PATH");
  EXPECT_EQ(cliErr(removed.error()).hint,
            "Remove @nuvemo/dsh from the web and headless profiles after restoring "
            "Node.js/npm");
}

TEST(DshRegistry, Registered) {
  auto reg = DefaultRegistry();
  ASSERT_TRUE(reg->Has("dsh"));
  EXPECT_EQ(reg->detector("dsh")->DisplayName(), "DeepSeek Harness");
  auto w = reg->writer("dsh");
  // The type of the registry's pointer does not show whether the writer also implements these two
  // interfaces, so the casts check it at run time. A null writer fails here too, as casting null
  // gives null.
  EXPECT_NE(dynamic_cast<Preparer*>(w.get()), nullptr);
  EXPECT_NE(dynamic_cast<Verifier*>(w.get()), nullptr);
}

}  // namespace
}  // namespace nuvemo::plugin
