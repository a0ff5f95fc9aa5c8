// Installing the native package into one DeepSeek Harness profile with the fake launcher:
// the lock-file conflict patterns, the rebuild with the pinned pnpm, and the folders a
// failed install leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "dsh_test_env.h"
#include "plugin/hosts/dsh/dsh_install.h"

namespace nuvemo::plugin {
namespace {

using testutil::CerrCapture;
using testutil::DshSandbox;
using testutil::opOf;

// Checks the install of one profile from the bottom up: first the pure functions that shorten the
// launcher's error output and recognise a pnpm conflict, then the record of folders to remove,
// then dshRunProfileInstall with real child processes. The summary feeds both the conflict test
// and the error message, so a change to it shows in several tests. The fixture DshProfileInstall
// supplies the launcher and an environment taken from the process, which is why its tests set
// their FAKE_DSH_ variables before they call request().
TEST(DshInstall, ConflictPatterns) {
  struct Case {
    const char* tail;
    bool conflict;
  } cases[] = {
      {"ERR_PNPM_LOCKFILE_BREAKING_CHANGE  Lockfile /p/pnpm-lock.yaml not compatible", true},
      {"err_pnpm_modules_breaking_change The modules directory was created by a newer pnpm", true},
      {"progress\nThis modules directory was created using a different version of pnpm", true},
      {"lock file created by a different version", true},
      {"WARN Unsupported pnpm-lock.yaml lockfile version", true},
      {"ERR_PNPM_FETCH_404 GET https://registry.npmjs.org/@nuvemo%2fdsh: Not Found", false},
      {"Unsupported engine", false},
      // Only the fatal code counts beyond the last three lines.
      {"ERR_PNPM_LOCKFILE_BREAKING_CHANGE early\na\nb\nc", true},
      {"created using a different version\na\nb\nc", false},
      {"", false},
  };
  // Both forms of the text are passed because they are judged differently. A phrase such as
  // "created using a different version" counts if the summary still has it, while the fatal codes
  // are looked for in the whole tail. Letter case does not matter, and "Unsupported" alone is not
  // enough without the lock file being named.
  for (const auto& c : cases) {
    EXPECT_EQ(isDshPnpmConflict(dshStderrSummary(c.tail), c.tail), c.conflict) << c.tail;
  }
}

// The summary is the last three lines that say something, trimmed and joined with "; ". Blank
// lines, stack frames and npm notices are dropped before counting. If the first error line is
// older than those three, it is put in front, so the npm case has four parts: E404, then the 404
// line, "fetching" and "still". An error line already among the three keeps its place and is not
// repeated.
TEST(DshInstall, StderrSummary) {
  struct Case {
    const char* tail;
    const char* summary;
  } cases[] = {
      {"", ""},
      {"  one  \n", "one"},
      {"a\n\n  b \r\n\t\nc\nd\n\n", "b; c; d"},
      {"x\ny", "x; y"},
      // Node and npm: the reason first, stack frames and notices last.
      {"npm error code E404\nnpm error 404 Not Found - GET https://registry.test/@nuvemo%2fdsh\nfetching\nstill\n"
       "    at ChildProcess.exithandler (node:child_process:422:12)\n"
       "    at async Object.runMain (node:internal/modules/run_main:98:5)\nnpm notice New major version of npm "
       "available!",
       "npm error code E404; npm error 404 Not Found - GET https://registry.test/@nuvemo%2fdsh; fetching; still"},
      // What corepack printed when it could not verify pnpm: the source line that threw first.
      {"/x/corepack.cjs:22059\n  if (!signatures.length) throw new Error(`No compatible signature`);\n   ^\n\n"
       "Error: No compatible signature found in package metadata\n    at verifySignature (/x/corepack.cjs:1:1)\n"
       "    at async Object.runMain (/x/corepack.cjs:2:7)\n\nNode.js v24.24.0\ndsh: pnpm failed in profile directory "
       "/p",
       "Error: No compatible signature found in package metadata; Node.js v24.24.0; dsh: pnpm failed in profile "
       "directory /p"},
      {"Progress: resolved 10\nError: ERR_PNPM_FETCH_404 Not Found\n    at run (file:///l.js:1:1)\n"
       "    at async Object.runMain (node:internal/modules/run_main:98:5)",
       "Progress: resolved 10; Error: ERR_PNPM_FETCH_404 Not Found"},
  };
  for (const auto& c : cases) EXPECT_EQ(dshStderrSummary(c.tail), c.summary) << c.tail;
  // A long reason is cut to the bound, never inside a character.
  std::string huge = "TypeError: " + std::string(2036, 'y') + "\u00e9" + std::string(3000, 'z');
  std::string cut = dshStderrSummary(huge);
  // The prefix has 11 bytes and the y run 2036, so the two-byte character would start at byte 2048
  // and be split by a cut there. It is left out whole, which makes the result 2047 bytes, one
  // under the bound.
  EXPECT_EQ(cut.size(), dshStderrTailCap - 1);
  EXPECT_TRUE(cut.starts_with("TypeError: "));
}

TEST(DshInstall, CreatedPathsCleanup) {
  DshSandbox sb;
  // A new home: everything it makes goes again.
  std::string home = sb.path("fresh/.dsh");
  // Has to run before anything is written, because it notes the folders that are missing at this
  // moment.
  auto created = trackDshCreatedPaths(home);
  // Children come before their parents, ending with the home itself. The folder above the home is
  // not listed, which is why "fresh" survives the cleanup.
  EXPECT_EQ(created.candidates,
            (std::vector<std::string>{home + "/profiles/web", home + "/profiles/headless", home + "/profiles", home}));
  EXPECT_TRUE(created.includes(home + "/profiles/web"));
  // Puts a file deep inside a noted folder, so cleanup must remove folders with their content and
  // not just empty ones.
  writeFile(home + "/profiles/web/node_modules/x/package.json", "{}");
  created.cleanup();
  EXPECT_FALSE(fs::exists(home));
  EXPECT_TRUE(fs::exists(sb.path("fresh")));

  // An existing home with the web profile: only the missing headless profile is noted.
  home = sb.path(".dsh");
  writeFile(home + "/profiles/web/package.json", "{}");
  writeFile(home + "/settings.yaml", "theme: dark\n");
  created = trackDshCreatedPaths(home);
  // The home, profiles and the web profile exist by now, which leaves one missing folder of the
  // four.
  EXPECT_EQ(created.candidates, std::vector<std::string>{home + "/profiles/headless"});
  EXPECT_FALSE(created.includes(home + "/profiles/web"));
  writeFile(home + "/profiles/headless/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
  // A new file in a folder that was there before. Cleanup works by folder, so this one stays
  // although it was written after the record was made.
  writeFile(home + "/profiles/web/pnpm-lock.yaml", "lockfileVersion: '9.0'\n");
  created.cleanup();
  EXPECT_FALSE(fs::exists(home + "/profiles/headless"));
  EXPECT_EQ(readFile(home + "/profiles/web/package.json"), "{}");
  EXPECT_TRUE(fs::exists(home + "/profiles/web/pnpm-lock.yaml"));
  EXPECT_EQ(readFile(home + "/settings.yaml"), "theme: dark\n");
}

class DshProfileInstall : public ::testing::Test {
 protected:
  // Puts a pnpm beside the launcher, so the runs need no shim. The profile folder is just named
  // here; a test that wants an existing profile writes files into it.
  DshProfileInstall() {
    bin = sb.binDir("bin", {"dsh", "pnpm"}, "v22.19.0");
    sb.usePath(bin);
    launcher = nodejs::Launcher{bin + "/dsh", {}};
    profileDir = sb.path(".dsh/profiles/web");
  }

  // The request points at the launcher member, which therefore has to stay alive and unchanged
  // during the run. The environment is built anew on each call, so it carries the variables set up
  // to then. rebuildAllowed decides whether a pnpm conflict may discard the profile's installed
  // dependencies or must be reported.
  dshProfileInstall request(bool rebuildAllowed) const {
    return dshProfileInstall{&launcher, nodejs::dshLauncherEnv(launcher), "web", profileDir, rebuildAllowed};
  }

  DshSandbox sb;
  std::string bin;
  nodejs::Launcher launcher;
  std::string profileDir;
};

TEST_F(DshProfileInstall, InstallsWithTheLauncherBesideItsNode) {
  auto st = dshRunProfileInstall(base::Context::background(), request(false));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_NE(readFile(profileDir + "/node_modules/@nuvemo/dsh/package.json").find("\"patch\""), std::string::npos);
  EXPECT_NE(readFile(profileDir + "/package.json").find("\"@nuvemo/dsh\""), std::string::npos);
  auto log = sb.logLines("dsh.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"("argv": ["plugin", "--profile", "web", "add", "--workspace-root", "@nuvemo/dsh@latest"])"),
            std::string::npos)
      << log[0];
  // The folder shows up twice: once put in front for the launcher and once from PATH itself.
  // Putting it first makes the launcher run with the Node.js beside it, and the double entry is
  // expected.
  EXPECT_NE(log[0].find("\"path\": \"" + bin + ":" + bin + ":"), std::string::npos) << log[0];
}

TEST_F(DshProfileInstall, FailureCarriesTheLastLines) {
  // Four lines with text are set here and the launcher adds its own closing line. The last three
  // of those five make up the message, so "resolving" and "fetch failed" are missing from it.
  sb.env.set("FAKE_DSH_FAIL", "resolving\n\n  fetch failed  \nERR_PNPM_FETCH_404 Not Found\nretry later");
  auto st = dshRunProfileInstall(base::Context::background(), request(true));
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "dsh-profile-install-web");
  EXPECT_EQ(testutil::cliErr(st.error()).message,
            "dsh-profile-install-web failed on @nuvemo/dsh: exit status 1: ERR_PNPM_FETCH_404 Not Found; retry "
            "later; dsh: pnpm failed in profile directory " +
                profileDir);
  EXPECT_EQ(sb.logLines("dsh.log").size(), 1u) << "no rebuild without a lock-file conflict";
}

TEST_F(DshProfileInstall, ConflictRebuildsOnceWhenAllowed) {
  writeFile(profileDir + "/pnpm-lock.yaml", "lockfileVersion: old\n");
  writeFile(profileDir + "/node_modules/.modules.yaml", "layoutVersion: 1\n");
  sb.env.set("FAKE_DSH_CONFLICT", "ERR_PNPM_LOCKFILE_BREAKING_CHANGE  Lockfile not compatible");
  CerrCapture cerr;
  auto st = dshRunProfileInstall(base::Context::background(), request(true));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(cerr.text(), "Rebuilding the DSH web profile dependencies with the pinned pnpm...\n");
  // The failed run and one retry. A third line would mean that the rebuild is repeated.
  EXPECT_EQ(sb.logLines("dsh.log").size(), 2u);
  // The old marker file is gone and the lock file has its new content, so the retry did not build
  // on the old state.
  EXPECT_FALSE(fs::exists(profileDir + "/node_modules/.modules.yaml"));
  EXPECT_EQ(readFile(profileDir + "/pnpm-lock.yaml"), "lockfileVersion: '9.0'\n");
}

TEST_F(DshProfileInstall, ConflictInAnExistingProfileLeavesItAlone) {
  writeFile(profileDir + "/pnpm-lock.yaml", "lockfileVersion: old\n");
  writeFile(profileDir + "/node_modules/.modules.yaml", "layoutVersion: 1\n");
  sb.env.set("FAKE_DSH_CONFLICT", "This lockfile was created using a different version of pnpm");
  CerrCapture cerr;
  // With the rebuild not allowed, the same kind of conflict turns into advice for the user. The
  // advice replaces the stderr summary in the message, and there is no progress line and no second
  // run.
  auto st = dshRunProfileInstall(base::Context::background(), request(false));
  ASSERT_FALSE(st);
  EXPECT_EQ(testutil::cliErr(st.error()).message,
            "dsh-profile-install-web failed on @nuvemo/dsh: exit status 1: existing profile dependencies use an "
            "incompatible pnpm version; the profile was left unchanged \u2014 run pnpm install --force in " +
                profileDir + " and retry");
  EXPECT_EQ(cerr.text(), "");
  EXPECT_EQ(sb.logLines("dsh.log").size(), 1u);
  EXPECT_EQ(readFile(profileDir + "/pnpm-lock.yaml"), "lockfileVersion: old\n");
  EXPECT_TRUE(fs::exists(profileDir + "/node_modules/.modules.yaml"));
}

TEST_F(DshProfileInstall, FatalCodeOnlyInTheLast2048Bytes) {
  // The fatal code early in a long error output has left the tail a conflict is judged on;
  // the summary still names it as the error.
  sb.env.set("FAKE_DSH_FAIL", "ERR_PNPM_LOCKFILE_BREAKING_CHANGE\n" + std::string(3000, 'x') + "\na\nb\nc");
  writeFile(profileDir + "/pnpm-lock.yaml", "lockfileVersion: old\n");
  // Passing false makes the verdict visible in the message: a recognised conflict would give the
  // advice to run pnpm install --force, anything else gives the summary. Here 3000 filler bytes
  // push the code out of the last 2048, so the summary is shown.
  auto st = dshRunProfileInstall(base::Context::background(), request(false));
  ASSERT_FALSE(st);
  EXPECT_EQ(testutil::cliErr(st.error()).message,
            "dsh-profile-install-web failed on @nuvemo/dsh: exit status 1: ERR_PNPM_LOCKFILE_BREAKING_CHANGE; b; c; "
            "dsh: pnpm failed in profile directory " +
                profileDir);

  // With 1000 filler bytes the text is 33 + 1 + 1000 + 6 = 1040 bytes plus the launcher's closing
  // line. The code is still in the tail and the conflict is recognised.
  sb.env.set("FAKE_DSH_FAIL", "ERR_PNPM_LOCKFILE_BREAKING_CHANGE\n" + std::string(1000, 'x') + "\na\nb\nc");
  st = dshRunProfileInstall(base::Context::background(), request(false));
  ASSERT_FALSE(st);
  EXPECT_NE(testutil::cliErr(st.error()).message.find("run pnpm install --force in " + profileDir), std::string::npos);
}

TEST_F(DshProfileInstall, NoPnpmForTheLauncher) {
  // No pnpm is left on PATH, and the environment from request() has no shim folder in it. The
  // launcher gets as far as making the profile and then ends with status 127.
  fs::remove(bin + "/pnpm");
  auto st = dshRunProfileInstall(base::Context::background(), request(true));
  ASSERT_FALSE(st);
  EXPECT_EQ(testutil::cliErr(st.error()).message,
            "dsh-profile-install-web failed on @nuvemo/dsh: exit status 127: dsh: initialized profile web at " +
                profileDir + "; dsh: pnpm not found on PATH \u2014 install pnpm to manage profile plugins");
}

TEST_F(DshProfileInstall, HangingLauncherEndsAtTheDeadline) {
  sb.env.set("FAKE_DSH_HANG", "1");
  // The deadline has to reach the child process through the context.
  auto [ctx, cancel] = base::Context::background().withTimeout(std::chrono::milliseconds(800));
  auto started = std::chrono::steady_clock::now();
  auto st = dshRunProfileInstall(ctx, request(true));
  cancel();
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "dsh-profile-install-web");
  EXPECT_TRUE(st.error().is(base::kDeadlineExceeded)) << st.error().text();
  // The wide limit allows for a slow machine and still tells an ended child from one that was
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace nuvemo::plugin
