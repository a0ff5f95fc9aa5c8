// Host locations that depend on the operating system, with the system's name replaced so
// that the macOS and Windows branches run here too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsh_test_env.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/nodejs/dsh_launcher.h"
#include "plugin/toolkit/settings.h"
#include "plugin_test_util.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::DshSandbox;
using testutil::opOf;
using testutil::Sandbox;

// What a Result<string> holds, or "error: <text>".
std::string valueOrError(const base::Result<std::string>& r) { return r ? *r : "error: " + r.error().text(); }

TEST(SystemLocations, UserConfigurationAndCacheFolders) {
  Sandbox sb;
  const std::string home = sb.path("");
  using Env = std::map<std::string, std::optional<std::string>>;
  const Env xdg{{"XDG_CONFIG_HOME", sb.path("xdg-config")}, {"XDG_CACHE_HOME", sb.path("xdg-cache")}};
  const Env windows{{"AppData", sb.path("Roaming")}, {"LocalAppData", sb.path("Local")}};
  // The same folders under upper-case names. Where names of environment variables are case
  // sensitive, the lookup has to try both spellings.
  const Env windowsUpper{{"APPDATA", sb.path("Roaming")}, {"LOCALAPPDATA", sb.path("Local")}};
  const Env relative{{"XDG_CONFIG_HOME", "rel/config"}, {"XDG_CACHE_HOME", "rel/cache"}};
  struct Case {
    const char* goos;
    Env env;
    std::string config, cache;  // relative to the home folder, or "error: ..."
  };
  // darwin takes its fixed Library folders whatever is set. windows has no fallback and fails
  // without its own variables, even with the XDG ones present. linux prefers the XDG variables,
  // uses the dot folders when they are unset, and rejects a relative value instead of falling
  // back.
  const Case cases[] = {
      {"darwin", xdg, "Library/Application Support", "Library/Caches"},
      {"darwin", windows, "Library/Application Support", "Library/Caches"},
      {"windows", windows, "Roaming", "Local"},
      {"windows", windowsUpper, "Roaming", "Local"},
      {"windows", xdg, "error: %AppData% is not defined", "error: %LocalAppData% is not defined"},
      {"linux", xdg, "xdg-config", "xdg-cache"},
      {"linux", {}, ".config", ".cache"},
      {"linux", relative, "error: path in $XDG_CONFIG_HOME is relative", "error: path in $XDG_CACHE_HOME is relative"},
      {"freebsd", {}, ".config", ".cache"},
  };
  for (const auto& c : cases) {
    // Cleared on every pass because the cases share one sandbox: the windows case with only the
    // XDG variables would otherwise find the folders set for the case before it.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "AppData", "LocalAppData", "APPDATA", "LOCALAPPDATA"}) {
      sb.env.set(v, std::nullopt);
    }
    for (const auto& [name, value] : c.env) sb.env.set(name, value);
    sb.setGOOS(c.goos);
    // Expected names are put under the sandbox and errors are compared as they stand: "Roaming"
    // becomes sb.path("Roaming"), the very folder the windows cases put in their variable.
    auto inHome = [&](const std::string& want) { return want.starts_with("error: ") ? want : sb.path(want); };
    EXPECT_EQ(valueOrError(userConfigDir()), inHome(c.config)) << c.goos;
    EXPECT_EQ(valueOrError(userCacheDir()), inHome(c.cache)) << c.goos;
  }
}

TEST(SystemLocations, DshPnpmShimInTheSystemCacheFolder) {
  DshSandbox sb;
  std::string bin = sb.binDir("bin", {"dsh", "corepack"}, "v22.19.0");
  sb.usePath(bin);
  // Both variables stay set for all three systems, so the system's name alone decides which one
  // counts; darwin uses neither.
  sb.env.set("XDG_CACHE_HOME", sb.path("xdg-cache"));
  sb.env.set("LocalAppData", sb.path("Local"));
  const nodejs::Launcher launcher{bin + "/dsh", {}};
  const std::pair<const char*, std::string> cases[] = {
      {"darwin", "Library/Caches/nuvcli/dsh-pnpm"},
      {"windows", "Local/nuvcli/dsh-pnpm"},
      {"linux", "xdg-cache/nuvcli/dsh-pnpm"},
  };
  for (const auto& [goos, want] : cases) {
    sb.setGOOS(goos);
    EXPECT_EQ(nodejs::dshProvisionPnpm(launcher), sb.path(want)) << goos;
    // Each system has a folder of its own, so a pnpm made for an earlier case cannot satisfy this
    // check.
    EXPECT_TRUE(fs::exists(sb.path(want + "/pnpm"))) << goos;
  }
}

// The npx fallback of the DeepSeek Harness launcher is npx.cmd on Windows.
TEST(SystemLocations, DshLauncherNpxPerSystem) {
  DshSandbox sb;
  const std::string npx = sb.binDir("npxdir", {"npx"}, "v23.0.0");
  // Both names exist in the one folder on the search path, so the choice depends on the system's
  // name and not on which file can be found. The folder was made without dsh, which brings on the
  // npx fallback.
  fs::create_symlink(DshSandbox::fake("npx"), npx + "/npx.cmd");
  sb.usePath(npx);
  const std::pair<const char*, std::string> cases[] = {
      {"windows", npx + "/npx.cmd"},
      {"darwin", npx + "/npx"},
      {"linux", npx + "/npx"},
  };
  for (const auto& [goos, want] : cases) {
    sb.setGOOS(goos);
    auto l = nodejs::dshLauncher();
    ASSERT_TRUE(l) << goos << ": " << l.error().text();
    EXPECT_EQ(l->executable, want) << goos;
    EXPECT_EQ(l->args, (std::vector<std::string>{"--yes", "@deepseek-ai/dsh@latest"})) << goos;
  }
}

// No codex on the search path: macOS falls back to the executable inside the ChatGPT or
// Codex app, ChatGPT's first; other systems report the missing command with the hint.
TEST(SystemLocations, CodexExecutableInsideTheApps) {
  Sandbox sb;
  sb.env.set("NUVCLI_CODEX_CMD", std::nullopt);
  sb.env.set("CODEX_HOME", sb.path(".codex"));
  const std::string codexApp = sb.path("Applications/Codex.app/Contents/Resources/codex");
  const std::string chatGPT = sb.path("Applications/ChatGPT.app/Contents/Resources/codex");
  writeFile(codexApp, "#!/bin/sh\n", 0755);
  struct Case {
    const char* goos;
    std::function<void()> arrange;
    std::string want;  // empty: not found
  };
  // The cases build on one another and must keep this order, since arrange changes a sandbox they
  // share. The ChatGPT binary first appears without an execute bit and is passed over, then gets
  // the bit and wins over Codex. It is still there for linux and windows, which must not pick it
  // up.
  const Case cases[] = {
      {"darwin", [] {}, codexApp},
      {"darwin", [&] { writeFile(chatGPT, "#!/bin/sh\n", 0644); }, codexApp},  // no execute bit
      {"darwin", [&] { fs::permissions(chatGPT, fs::perms::owner_exec, fs::perm_options::add); }, chatGPT},
      {"linux", [] {}, ""},
      {"windows", [] {}, ""},
  };
  for (const auto& c : cases) {
    sb.setGOOS(c.goos);
    c.arrange();
    EXPECT_EQ(resolveCodexExecutable().value_or(""), c.want) << c.goos;
    EXPECT_EQ(codexDetector().Detect(kCtx).detection->installed, !c.want.empty()) << c.goos;
  }

  // The last case left the system set to windows with no codex found, so Prepare has to fail here.
  // The hint names the macOS apps all the same.
  auto st = newCodexWriter()->Prepare(kCtx, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(opOf(st.error()), "lookup-cli");
  EXPECT_EQ(cliErr(st.error()).hint,
            "Install the Codex desktop app or CLI, then retry. On macOS, nuvcli automatically uses the binary bundled "
            "with ChatGPT.app or Codex.app");
}

}  // namespace
}  // namespace nuvemo::plugin
