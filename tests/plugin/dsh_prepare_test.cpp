// Preparing DeepSeek Harness: the native package installed into both profiles through the
// launcher found on PATH (the fakes as real child processes), and what a failed install
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "dsh_test_env.h"
#include "plugin/hosts/dsh/dsh.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::Holds;
using testutil::CerrCapture;
using testutil::cliErr;
using testutil::DshSandbox;
using testutil::opOf;

// Drives writer.Prepare() as a whole: it finds a launcher, adds a pnpm shim if needed, installs
// into the web and then the headless profile, and checks that the package can be used. When a step
// fails, the folders made on the way are removed again. The tests steer the fakes through
// environment variables, which must be set before Prepare() is called. The home does not exist at
// the start, so whatever is in it later was written by the test or by the run.
class DshPrepare : public ::testing::Test {
 protected:
  DshPrepare() {
    home = sb.path(".dsh");
    // Keeps the shim inside the sandbox instead of the cache folder of the user who runs the
    // tests.
    sb.env.set("XDG_CACHE_HOME", sb.path(".cache"));
  }

  DshSandbox sb;
  dshWriter writer;
  std::string home;
};

TEST_F(DshPrepare, InstallsIntoBothProfilesThroughNpx) {
  // An old Node.js first on PATH with a dsh beside it; npx with a new one later.
  std::string old = sb.binDir("old", {"dsh"}, "v22.18.0");
  std::string npx = sb.binDir("npx", {"npx", "corepack"}, "v24.1.0");
  // The dsh in the first folder is passed over because of Node.js 22.18, although it comes before
  // npx. The old folder remains on PATH and so shows up last in the path check below.
  sb.usePath(old + ":" + npx);
  sb.env.set("FAKE_NPX_LOG", sb.path("npx.log"));
  sb.env.set("FAKE_COREPACK_LOG", sb.path("corepack.log"));
  CerrCapture cerr;
  auto st = writer.Prepare(kCtx, nullptr);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(cerr.text(),
            "Installing or updating @nuvemo/dsh@latest in the DSH web profile\u2026\n"
            "Installing or updating @nuvemo/dsh@latest in the DSH headless profile\u2026\n");
  EXPECT_EQ(sb.logLines("npx.log"),
            (std::vector<std::string>{
                "--yes @deepseek-ai/dsh@latest plugin --profile web add --workspace-root @nuvemo/dsh@latest",
                "--yes @deepseek-ai/dsh@latest plugin --profile headless add --workspace-root @nuvemo/dsh@latest"}));
  // No pnpm on PATH: the launcher ran with the shim first, then its own folder.
  const std::string shim = sb.path(".cache/nuvcli/dsh-pnpm");
  // Both runs must see the same order: the shim folder, so that pnpm is found at all, then the
  // folder with the right Node.js, then the unchanged PATH.
  for (const auto& line : sb.logLines("dsh.log")) {
    EXPECT_NE(line.find("\"path\": \"" + shim + ":" + npx + ":" + old + ":"), std::string::npos) << line;
  }
  // The shim reached corepack once per profile. The launcher's own words, plugin and --profile,
  // are gone by then, and pnpm gets just the add command.
  const std::string pnpmRun = "pnpm@11.23.0 add --workspace-root @nuvemo/dsh@latest prompt=0 strict=0";
  EXPECT_EQ(sb.logLines("corepack.log"), (std::vector<std::string>{pnpmRun, pnpmRun}));
  EXPECT_THAT(dshNativePackageInstalled(home), Holds(true));
}

TEST_F(DshPrepare, NoLauncher) {
  // Both executables are present, so it is the Node.js version alone that rules them out.
  sb.usePath(sb.binDir("old", {"dsh", "npx"}, "v22.18.0"));
  auto st = writer.Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).type, "invalid_args");
  EXPECT_EQ(cliErr(st.error()).message, "no DeepSeek Harness launcher with Node.js 22.19+ was found on PATH");
  EXPECT_EQ(cliErr(st.error()).hint, "Install Node.js 22.19+ with npm, then retry `nuvcli plugin install dsh`");
  // The launcher is looked for before any profile folder is made, so there is nothing to clean up.
  EXPECT_FALSE(fs::exists(home));
}

// A failed install removes exactly the folders it created.
TEST_F(DshPrepare, FailureCleansUpWhatItCreated) {
  sb.usePath(sb.binDir("bin", {"dsh", "npx", "pnpm"}, "v22.19.0"));
  // Each case fails at a different stage: in the launcher, after it succeeded without activating
  // the package, or when the memory command cannot be found. An empty op means that the operation
  // name is not compared.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string op;
    std::vector<std::string> kept;  // relative to the home; empty means no home at all
  } cases[] = {
      {"new home", [&] { sb.env.set("FAKE_DSH_FAIL", "boom"); }, "dsh-profile-install-web", {}},
      {"existing home, web profile present",
       [&] {
         // The web profile existed before, so it is kept as a folder, together with the
         // package.json and pnpm-workspace.yaml that the launcher added to it. Only the headless
         // profile could be removed.
         writeFile(home + "/profiles/web/cordis.patch.yml", "[]\n");
         sb.env.set("FAKE_DSH_FAIL", "boom");
       },
       "dsh-profile-install-web",
       {"profiles/web/cordis.patch.yml", "profiles/web/package.json", "profiles/web/pnpm-workspace.yaml"}},
      {"bundle not activated",
       [&] {
         writeFile(home + "/settings.yaml", "a: 1\n");
         sb.env.set("FAKE_DSH_NO_BUNDLE", "1");
       },
       "resolve-package",
       {"settings.yaml"}},
      {"memory command missing",
       [&] {
         writeFile(home + "/settings.yaml", "a: 1\n");
         sb.env.set("NUVCLI_DSH_MEMORY_COMMAND", "nuvemo-memory-missing");
       },
       "",
       {"settings.yaml"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home);
    // The variables outlive a case. Without this reset the "boom" of the first cases would make
    // the launcher fail before the later stages are reached.
    for (const char* v : {"FAKE_DSH_FAIL", "FAKE_DSH_NO_BUNDLE", "NUVCLI_DSH_MEMORY_COMMAND"})
      sb.env.set(v, std::nullopt);
    c.setup();
    CerrCapture cerr;
    auto st = writer.Prepare(kCtx, nullptr);
    ASSERT_FALSE(st) << c.name;
    if (!c.op.empty()) {
      EXPECT_EQ(opOf(st.error()), c.op) << c.name;
    }
    if (c.kept.empty()) {
      EXPECT_FALSE(fs::exists(home)) << c.name;
      // Walking a missing folder would throw, so the case ends here.
      continue;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(home)) {
      if (e.is_regular_file()) left.push_back(fs::relative(e.path(), home).string());
    }
    // Directory iteration has no fixed order, so the paths are sorted to match the sorted lists in
    // the cases. Folders are not compared, just regular files.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.kept) << c.name;
  }
}

TEST_F(DshPrepare, Messages) {
  sb.usePath(sb.binDir("bin", {"dsh", "npx", "pnpm"}, "v22.19.0"));
  sb.env.set("FAKE_DSH_NO_BUNDLE", "1");
  CerrCapture cerr;
  auto st = writer.Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message,
            "resolve-package failed on @nuvemo/dsh: @nuvemo/dsh is still unavailable after DSH profile install");
  // The missing bundle has to be lifted first, as its error would otherwise come before the one
  // for the memory command.
  sb.env.set("FAKE_DSH_NO_BUNDLE", std::nullopt);
  sb.env.set("NUVCLI_DSH_MEMORY_COMMAND", "nuvemo-memory-missing");
  st = writer.Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message, "npx was not found on PATH");
  EXPECT_EQ(cliErr(st.error()).hint, "Install Node.js/npm, then retry `nuvcli plugin install dsh`");
}

// Neither pnpm nor corepack: no shim can be made and the launcher's own complaint is shown.
TEST_F(DshPrepare, NoPnpmAndNoCorepack) {
  sb.usePath(sb.binDir("bin", {"dsh", "npx"}, "v22.19.0"));
  CerrCapture cerr;
  auto st = writer.Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_NE(cliErr(st.error())
                .message.find("exit status 127: dsh: initialized profile web at " + home +
                              "/profiles/web; dsh: pnpm not found on PATH"),
            std::string::npos)
      << cliErr(st.error()).message;
  // The message shows that the launcher had already set up the web profile. The home is gone all
  // the same, because it did not exist before this run.
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(DshPrepare, HangingLauncherEndsAtTheDeadlineAndLeavesNothing) {
  sb.usePath(sb.binDir("bin", {"dsh", "npx", "pnpm"}, "v22.19.0"));
  sb.env.set("FAKE_DSH_HANG", "1");
  // Long enough for the fake launcher to start and make its folder, which the last check needs in
  // order to mean something.
  auto [ctx, cancel] = kCtx.withTimeout(std::chrono::milliseconds(1500));
  CerrCapture cerr;
  auto started = std::chrono::steady_clock::now();
  auto st = writer.Prepare(ctx, nullptr);
  cancel();
  ASSERT_FALSE(st);
  // The failure names the web profile, the first of the two, so the headless install was not
  // reached.
  EXPECT_EQ(opOf(st.error()), "dsh-profile-install-web");
  EXPECT_TRUE(st.error().is(base::kDeadlineExceeded)) << st.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(fs::exists(home)) << "the profile folder the hanging launcher made is removed";
}

TEST_F(DshPrepare, NamedNativePackageSkipsTheProfileInstall) {
  sb.usePath(sb.binDir("bin", {"dsh", "npx"}, "v22.19.0"));
  sb.env.set("NUVCLI_DSH_NATIVE_PACKAGE_PATH", sb.path("pkg"));
  // The named folder does not exist yet. Prepare() reports that instead of falling back to the
  // profile install.
  auto st = writer.Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "resolve-package");
  writeFile(sb.path("pkg/package.json"), R"({"name": "@nuvemo/dsh"})");
  st = writer.Prepare(kCtx, nullptr);
  ASSERT_TRUE(st) << st.error().text();
  // An empty log and a missing home show that the launcher did not run, neither for the failed
  // call nor for the successful one.
  EXPECT_TRUE(sb.logLines("dsh.log").empty());
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace nuvemo::plugin
