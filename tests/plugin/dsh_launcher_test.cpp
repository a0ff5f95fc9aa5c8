// Finding the DeepSeek Harness launcher folder by folder with the Node.js beside it, and
// the pinned pnpm shim through corepack; the fakes are real child processes.
#include <gtest/gtest.h>

#include <filesystem>

#include "dsh_test_env.h"
#include "plugin/nodejs/dsh_launcher.h"
#include "sys/process.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::DshSandbox;
// Covers the steps before an install can run: choosing a launcher from PATH, building the
// environment for its child processes and writing a small pnpm script where none is usable.
// dshLauncher() gives the executable with its leading arguments, dshLauncherEnv() puts that
// executable's folder first on PATH, and dshProvisionPnpm() returns the script's folder or an
// empty string when there is no shim. They read the process environment at the time of the call,
// so the tests change PATH and the NUVCLI_ variables first. kFakes is the folder of fake programs
// that the tests link to.
const std::string kFakes = NUVEMO_FAKES_DIR;

TEST(DshLauncher, NodeVersionPerFolder) {
  DshSandbox sb;
  // The lower bound is 22.19. The leading v is optional and the numbers are compared as numbers,
  // so 100.1 passes and 21.99 fails in spite of its high minor part. Major and minor must both be
  // there and be plain digits, which rules out "v22" and "v22.19-rc.1".
  struct Case {
    const char* version;
    bool supported;
  } cases[] = {
      {"v22.19.0", true},  {"22.19.0", true}, {"v23.0.0", true},  {"v100.1", true},       {"v22.18.9", false},
      {"v21.99.0", false}, {"v22", false},    {"v22.x.1", false}, {"v22.19-rc.1", false}, {"", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string dir = sb.binDir("n" + std::to_string(i++), {}, c.version);
    EXPECT_EQ(nodejs::dshNodeVersionSupported(dir + "/node"), c.supported) << c.version;
  }
  EXPECT_FALSE(nodejs::dshNodeVersionSupported(sb.path("missing/node")));
  // Sleeps much longer than the 10 seconds allowed below, so the check passes only if the version
  // query has a time limit of its own.
  writeFile(sb.path("slow/node"), "#!/bin/sh\nsleep 30\n", 0755);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(nodejs::dshNodeVersionSupported(sb.path("slow/node")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "a hanging node is ended";
}

TEST(DshLauncher, SearchOrder) {
  DshSandbox sb;
  std::string old = sb.binDir("old", {"dsh"}, "v22.18.0");
  std::string bare = sb.binDir("bare", {"dsh"}, nullptr);
  std::string good = sb.binDir("good", {"dsh"}, "v22.19.0");
  std::string npx = sb.binDir("npxdir", {"npx"}, "v23.0.0");
  writeFile(sb.path("dirdsh/dsh/x"), "");  // a folder named dsh is no launcher
  writeFile(sb.path("dirdsh/node-version"), "v24.0.0\n");
  fs::create_symlink(kFakes + "/node", sb.path("dirdsh/node"));
  writeFile(sb.path("noexec/dsh"), "#!/bin/sh\n", 0644);
  fs::create_symlink(kFakes + "/node", sb.path("noexec/node"));
  writeFile(sb.path("noexec/node-version"), "v24.0.0\n");

  // Every folder in this lead has to be passed over, for a different reason each: Node.js too old,
  // no version given, dsh is a folder, dsh cannot be executed. The doubled colon adds an empty
  // entry, which must not end the search either.
  const std::string lead = old + "::" + bare + ":" + sb.path("dirdsh") + ":" + sb.path("noexec") + ":";
  sb.usePath(lead + good + ":" + npx);
  auto l = nodejs::dshLauncher();
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->executable, good + "/dsh");
  EXPECT_TRUE(l->args.empty());
  EXPECT_TRUE(nodejs::dshRealLauncherPresent());

  sb.usePath(lead + npx);
  l = nodejs::dshLauncher();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->executable, npx + "/npx");
  // npx fetches the launcher package itself, so the package name goes before the launcher's own
  // words. With --yes it does not stop to ask before installing.
  EXPECT_EQ(l->args, (std::vector<std::string>{"--yes", "@deepseek-ai/dsh@latest"}));
  EXPECT_FALSE(nodejs::dshRealLauncherPresent());
  auto env = nodejs::dshLauncherEnv(*l);
  // The launcher's folder is put in front and the rest of PATH stays as it was, so npx finds its
  // own Node.js before the older one in the lead.
  EXPECT_EQ(sys::getEnv(env, "PATH"), npx + ":" + lead + npx + ":" + sb.path("toolbin"));

  sb.usePath(lead);
  l = nodejs::dshLauncher();
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "DeepSeek Harness requires Node.js 22.19+ and a matching dsh or npx executable");

  // The named launcher skips the Node.js check.
  sb.env.set("NUVCLI_DSH_COMMAND", " dsh ");
  // The name is trimmed and then looked up on PATH. It resolves to the first match, in the folder
  // whose Node.js 22.18 was refused by the search above.
  l = nodejs::dshLauncher();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->executable, old + "/dsh");
  EXPECT_TRUE(nodejs::dshRealLauncherPresent());
  sb.env.set("NUVCLI_DSH_COMMAND", sb.path("nowhere/dsh"));
  EXPECT_FALSE(nodejs::dshLauncher());
  EXPECT_FALSE(nodejs::dshRealLauncherPresent());
}

TEST(DshLauncher, PrependPathEnv) {
  using V = std::vector<std::string>;
  struct Case {
    V in, want;
  } cases[] = {
      {{"HOME=/h", "PATH=/usr/bin", "PATH=/second"}, {"HOME=/h", "PATH=/d:/usr/bin", "PATH=/second"}},
      {{"HOME=/h", "PATHX=/x"}, {"HOME=/h", "PATHX=/x", "PATH=/d"}},
      {{}, {"PATH=/d"}},
  };
  // Only the first PATH entry is changed, and PATHX is a different name. Without any PATH the new
  // entry has no trailing colon, since an empty element would stand for the current directory.
  for (const auto& c : cases) EXPECT_EQ(nodejs::prependPathEnv(c.in, "/d"), c.want);
}

TEST(DshLauncher, PnpmShim) {
  DshSandbox sb;
  std::string bin = sb.binDir("bin", {"dsh", "corepack"}, "v22.19.0");
  sb.usePath(bin);
  sb.env.set("XDG_CACHE_HOME", sb.path(".cache"));
  nodejs::Launcher launcher{bin + "/dsh", {}};
  // The flag selects add or remove. Adding asks for the latest version, while removing names the
  // bare package.
  EXPECT_EQ(nodejs::dshPluginArgs("web", true),
            (std::vector<std::string>{"plugin", "--profile", "web", "add", "--workspace-root", "@nuvemo/dsh@latest"}));
  EXPECT_EQ(nodejs::dshPluginArgs("headless", false),
            (std::vector<std::string>{"plugin", "--profile", "headless", "remove", "--workspace-root", "@nuvemo/dsh"}));

  std::string dir = nodejs::dshProvisionPnpm(launcher);
  ASSERT_EQ(dir, sb.path(".cache/nuvcli/dsh-pnpm"));
  // The whole script is compared because its details matter: quoting lets the corepack path
  // contain spaces, "$@" passes arguments on unchanged, and exec makes the exit status that of
  // corepack. The two variables stop corepack from asking before a download and from insisting on
  // the package manager a project names.
  EXPECT_EQ(readFile(dir + "/pnpm"),
            "#!/bin/sh\nexport COREPACK_ENABLE_DOWNLOAD_PROMPT=0\n"
            "export COREPACK_ENABLE_STRICT=0\nexec \"" +
                bin + "/corepack\" pnpm@11.23.0 \"$@\"\n");
  EXPECT_EQ(fileMode(dir + "/pnpm"), 0755);
  // The shim really reaches corepack's pinned pnpm.
  sb.env.set("FAKE_COREPACK_LOG", sb.path("corepack.log"));
  sb.env.set("FAKE_PNPM_LOG", sb.path("pnpm.log"));
  sys::ProcessRequest spec;
  spec.argv = {dir + "/pnpm", "install", "--force"};
  ASSERT_TRUE(sys::runProcess(base::Context::background(), spec).ok());
  EXPECT_EQ(readFile(sb.path("corepack.log")), "pnpm@11.23.0 install --force prompt=0 strict=0\n");
  EXPECT_EQ(readFile(sb.path("pnpm.log")), "install --force\n");

  // A usable pnpm beside the launcher needs no shim, unless a shim folder is named.
  fs::create_symlink(kFakes + "/pnpm", bin + "/pnpm");
  EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), "");
  sb.env.set("NUVCLI_DSH_PNPM_DIR", sb.path("shim"));
  // The spaces around the version must be trimmed, or they would end up in the shim's command.
  sb.env.set("NUVCLI_DSH_PNPM_VERSION", " 10.1.0 ");
  EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), sb.path("shim"));
  EXPECT_NE(readFile(sb.path("shim/pnpm")).find(" pnpm@10.1.0 \"$@\"\n"), std::string::npos);
  // A named corepack that is missing means no shim, with no fallback to the one beside.
  sb.env.set("NUVCLI_DSH_COREPACK_PATH", sb.path("nowhere/corepack"));
  EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), "");
  // A pnpm beside the launcher without an execute bit is not usable.
  sb.env.set("NUVCLI_DSH_PNPM_DIR", std::nullopt);
  sb.env.set("NUVCLI_DSH_COREPACK_PATH", std::nullopt);
  // The link goes first, because writing to the path while it still points into kFakes could
  // change the shared fake.
  fs::remove(bin + "/pnpm");
  writeFile(bin + "/pnpm", "#!/bin/sh\n", 0644);
  EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), sb.path(".cache/nuvcli/dsh-pnpm"));
}

// The shim is shell text: a corepack path or version that would run other commands in it
// gives no shim, and the install goes on without one.
TEST(DshLauncher, PnpmShimRefusesShellText) {
  DshSandbox sb;
  std::string bin = sb.binDir("bin", {"dsh"}, "v22.19.0");
  sb.usePath(bin);
  sb.env.set("NUVCLI_DSH_PNPM_DIR", sb.path("shim"));
  nodejs::Launcher launcher{bin + "/dsh", {}};
  // The path stands inside double quotes in the script, so a space is harmless there, but $( ),
  // backquotes and a closing quote would still act. The version is not quoted, so a semicolon
  // would end the command.
  struct Case {
    std::string corepackDir;
    const char* version;
    bool shim;
  } cases[] = {
      {"plain dir", "11.23.0", true},   {"a$(touch pwned)", "11.23.0", false},    {"a`id`", "11.23.0", false},
      {"quote\"end", "11.23.0", false}, {"plain dir", "1.0; touch pwned", false}, {"plain dir", "$(id)", false},
  };
  for (const auto& c : cases) {
    // Removes the script of the case before, so the existence check below speaks for this case
    // alone.
    fs::remove_all(sb.path("shim"));
    std::string corepack = sb.path(c.corepackDir) + "/corepack";
    // The file exists and can be executed even under the odd names, so a refusal comes from the
    // text of the path and not from a missing corepack.
    writeFile(corepack, "#!/bin/sh\n", 0755);
    sb.env.set("NUVCLI_DSH_COREPACK_PATH", corepack);
    sb.env.set("NUVCLI_DSH_PNPM_VERSION", c.version);
    EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), c.shim ? sb.path("shim") : "") << corepack << " " << c.version;
    EXPECT_EQ(fs::exists(sb.path("shim/pnpm")), c.shim) << corepack;
  }
}

}  // namespace
}  // namespace nuvemo::plugin
