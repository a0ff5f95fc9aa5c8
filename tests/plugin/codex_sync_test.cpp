// The runtime hook commands against Codex's background marketplace sync, which rebuilds
// the plugin folder on a start that finds no (or a stale) record of the marketplace
// revision the cache was built from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "codex_test_env.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/codex/codex_hook_trust.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::Holds;
using testutil::CodexSandbox;
using testutil::fake;
using testutil::opOf;

// Installs the plugin with hook commands that start a private runtime, then starts the fake Codex
// repeatedly to see whether its marketplace sync undoes that. The install helper runs the writer's
// steps in order, and each later start lists the hooks with their trust status. Rebuilds are
// noticed in two ways, through the sync log and, in the first test, the inode of the version
// folder. The tests cover an install that no sync disturbs, one rebuild during trust that is
// repaired, and rebuilds on every start, which end in a warning.
const WriteParams kParams{"agt_1", "nvt_secret", "http://api.test"};

struct SyncSandbox : CodexSandbox {
  SyncSandbox() {
    env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
    // In seconds, and well below the 600 ms the tests let a start settle, so a sync has finished
    // before the hooks are listed.
    env.set("FAKE_CODEX_SYNC_DELAY", "0.2");
    env.set("FAKE_CODEX_SYNC_LOG", path("sync.log"));
    env.set("FAKE_CODEX_MARKETPLACE_REV", std::nullopt);
  }
  std::string versionDir() const { return codexHome + "/plugins/cache/nuvemo/nuvemo/1.2.0"; }
  // Identifies the folder itself rather than its contents, so a folder recreated at the same path
  // can be told from the old one. Returns 0 when the folder can't be read.
  ino_t versionInode() const {
    struct stat st {};
    return ::stat(versionDir().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// One Codex start: the app-server initialized, left `settle` for its sync, then asked for
// the Nuvemo hooks.
base::Result<std::vector<codexHookMetadata>> codexStart(std::chrono::milliseconds settle) {
  auto exe = resolveCodexExecutable();
  if (!exe) return base::fail(exe.error());
  auto client = spawnCodexAppServer(kCtx, *exe);
  if (!client) return base::fail(client.error());
  codec::Value init = codec::Value::object();
  init["clientInfo"]["name"] = "test";
  auto r = (*client)->Request(kCtx, "initialize", init);
  // The wait comes between `initialize` and the listing so that the hooks reflect the folder after
  // the background sync, not before it.
  std::this_thread::sleep_for(settle);
  // A failed `initialize` is passed on as the result instead of being hidden by a listing error.
  auto hooks = r ? codexListNuvemoHooks(kCtx, **client) : base::fail(r.error());
  (void)(*client)->Close();
  return hooks;
}

// Commit and verify begin as failures, so a step that `install` never reached can't pass for a
// success.
struct Installed {
  base::Status prepare;
  base::Result<WriteResult> commit = base::fail("not run");
  base::Status verify = base::fail("not run");
};

// Stops at the first step that fails. A failed plan has no field of its own and shows up as a
// commit that still says "not run".
Installed install(codexWriter& w) {
  Installed out;
  auto d = codexDetector().Detect(kCtx);
  out.prepare = w.Prepare(kCtx, d.detection ? &*d.detection : nullptr);
  if (!out.prepare) return out;
  auto plan = w.Plan(kCtx, d.detection->configPath);
  if (!plan) return out;
  out.commit = w.Commit(kCtx, &*plan, kParams);
  if (out.commit) out.verify = w.Verify(kCtx, &*out.commit);
  return out;
}

// Checks the files before the start and the trust after it, so a rebuild caused by this very start
// shows up as a changed trust status. The ASSERT macros leave only this helper; the calling loop
// goes on to its next start.
void expectTrustedOnRuntime(const SyncSandbox& sb, const std::string& when) {
  auto onRuntime = codexHooksUseRuntime(sb.versionDir(), fake("nuvemo-runtime"));
  ASSERT_TRUE(onRuntime) << when << ": " << onRuntime.error().text();
  EXPECT_TRUE(*onRuntime) << when << ": " << readFile(sb.versionDir() + "/hooks/hooks.json");
  auto hooks = codexStart(std::chrono::milliseconds(600));
  ASSERT_TRUE(hooks) << when << ": " << hooks.error().text();
  for (const auto& h : *hooks) EXPECT_EQ(h.TrustStatus, "trusted") << when << ": " << h.EventName;
}

TEST(CodexSync, RuntimeHooksSurviveCodexStartsAfterAFreshInstall) {
  SyncSandbox sb;
  codexWriter w;
  Installed in = install(w);
  // Checked before commit, whose error would only say "not run" if this step had failed.
  ASSERT_TRUE(in.prepare) << in.prepare.error().text();
  ASSERT_TRUE(in.commit) << in.commit.error().text();
  EXPECT_TRUE(in.verify) << in.verify.error().text();
  ino_t inode = sb.versionInode();
  // Zero means the folder is missing, and two missing folders would compare as equal below.
  ASSERT_NE(inode, 0u);

  for (int start = 1; start <= 3; ++start) {
    expectTrustedOnRuntime(sb, "start " + std::to_string(start));
    EXPECT_EQ(sb.versionInode(), inode) << "start " << start;
  }
  EXPECT_TRUE(sb.logLines("sync.log").empty());

  // A later commit to the marketplace makes the next start rebuild the folder: the hook
  // commands go back to Node and their trust no longer matches.
  sb.env.set("FAKE_CODEX_MARKETPLACE_REV", "9a8b7c6");
  auto rebuilt = codexStart(std::chrono::milliseconds(600));
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  EXPECT_NE(sb.versionInode(), inode);
  EXPECT_EQ(sb.logLines("sync.log"), std::vector<std::string>{"rebuilt 1.2.0"});
  // The status is `modified`, not `untrusted`: a trust record still exists, but it was made for
  // the runtime commands and no longer fits the restored ones.
  for (const auto& h : *rebuilt) EXPECT_EQ(h.TrustStatus, "modified") << h.EventName;
  EXPECT_THAT(codexHooksUseRuntime(sb.versionDir(), fake("nuvemo-runtime")), Holds(false));
}

TEST(CodexSync, AFolderRebuiltDuringTrustIsPointedBackAndTrustedAgain) {
  SyncSandbox sb;
  // No revision recorded: the trust app-server rebuilds the folder before it answers.
  sb.env.set("FAKE_CODEX_FAIL", "marketplace-upgrade");
  // Without a delay the rebuild lands inside the install's own trust step rather than after it.
  sb.env.set("FAKE_CODEX_SYNC_DELAY", "0");
  codexWriter w;
  Installed in = install(w);
  ASSERT_TRUE(in.commit) << (in.prepare ? in.commit.error().text() : in.prepare.error().text());
  // Exactly one rebuild, so the second trust attempt found a folder that stayed in place.
  EXPECT_EQ(sb.logLines("sync.log"), std::vector<std::string>{"rebuilt 1.2.0"});
  ASSERT_FALSE(in.verify);
  EXPECT_EQ(opOf(in.verify.error()), "exec");  // only the failed refresh is left to warn about
  // The repair succeeded, so the user is given nothing to do.
  EXPECT_EQ(in.commit->NextSteps, std::vector<std::string>{});

  for (int start = 1; start <= 3; ++start) expectTrustedOnRuntime(sb, "start " + std::to_string(start));
  // Still the single entry from the install: none of the three starts rebuilt the folder again.
  EXPECT_EQ(sb.logLines("sync.log").size(), 1u);
}

TEST(CodexSync, AFolderRebuiltOnEveryStartWarnsWithTheRepair) {
  SyncSandbox sb;
  // The fake takes a comma-separated list of failures. With `sync-record` added, a rebuild leaves
  // no record behind, so the next start rebuilds again and retrying can't settle it.
  sb.env.set("FAKE_CODEX_FAIL", "marketplace-upgrade,sync-record");
  sb.env.set("FAKE_CODEX_SYNC_DELAY", "0");
  codexWriter w;
  Installed in = install(w);
  // Commit still succeeds; the lost hook commands surface as a failed verify and as a next step.
  ASSERT_TRUE(in.commit) << (in.prepare ? in.commit.error().text() : in.prepare.error().text());
  EXPECT_EQ(sb.logLines("sync.log").size(), 2u);  // one per trust attempt
  ASSERT_FALSE(in.verify);
  output::CLIError e = testutil::cliErr(in.verify.error());
  EXPECT_EQ(e.message, "verify-hooks failed on " + sb.versionDir() +
                           ": Codex rebuilt the plugin folder and its hooks no longer start the private runtime");
  EXPECT_NE(e.hint.find("`nuvcli plugin repair-runtime`"), std::string::npos) << e.hint;
  ASSERT_EQ(in.commit->NextSteps.size(), 1u);
  // Only the start of the step is compared, leaving the rest of its wording free.
  EXPECT_EQ(in.commit->NextSteps[0].rfind("run `nuvcli plugin repair-runtime` after your next Codex start", 0), 0u);
}

}  // namespace
}  // namespace nuvemo::plugin
