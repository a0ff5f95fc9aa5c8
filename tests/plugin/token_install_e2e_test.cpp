// Right after an install the listing reads the new token back from where the integration
// wrote it, on this system's own paths as well as under the override.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "dev_backend.h"
#include "support/test_env.h"

namespace nuvemo::plugin {
namespace {

namespace fs = std::filesystem;
using nuvemo::testing::RunResult;
using testutil::kKey;

TEST(TokenAfterInstall, ClaudeDesktopWithAndWithoutOverride) {
  for (bool overridden : {false, true}) {
    SCOPED_TRACE(overridden ? "override" : "default place");
    // Home and backend are new in each pass, so the second pass cannot find a config file or a
    // registered agent left by the first.
    nuvemo::testing::TempDir home;
    nuvemo::testing::DevBackend be{{"--api-key", kKey}};
    ASSERT_GT(be.port(), 0) << be.firstLine();
    nuvemo::testing::RunOptions opts;
    opts.env = nuvemo::testing::sandboxEnv(home.str());
    opts.env["PATH"] = "/usr/bin:/bin";
    opts.env["NUVCLI_API_KEY"] = kKey;
    opts.env["NUVCLI_API_BASE_URL"] = be.url();
    // Only the directory is made here. The config file inside it has to come from the install,
    // which the exists check below confirms before the listing is asked.
    fs::path dir = overridden ? home / "desktop" : home / ".config/claude-desktop";
    fs::create_directories(dir);
    fs::create_directories(home / "tmp");
    // Without the variable the command has nothing but the sandbox home to work the directory out
    // from, which is the point of the first pass.
    if (overridden) opts.env["NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR"] = dir.string();
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), NUVEMO_EXE);
      return nuvemo::testing::runProcess(args, opts);
    };
    RunResult install = run({"plugin", "install", "claude-desktop", "--format", "json"});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    ASSERT_TRUE(fs::exists(dir / "claude_desktop_config.json"));

    RunResult list = run({"plugin", "list", "--format", "json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    auto v = codec::parseJSON(list.out);
    ASSERT_TRUE(v) << list.out;
    // A listing without claude-desktop would run through the loop with no check made; this flag
    // turns that into a failure.
    bool seen = false;
    for (const auto& p : v->find("data")->find("platforms")->asArray()) {
      if (p.getString("platform") != "claude-desktop") continue;
      seen = true;
      // ASSERT rather than EXPECT, because the next line dereferences the same pointer.
      ASSERT_NE(p.find("registeredAgent"), nullptr) << list.out;
      EXPECT_EQ(p.find("registeredAgent")->getString("localTokenState"), "match") << list.out;
    }
    EXPECT_TRUE(seen) << list.out;
  }
}

}  // namespace
}  // namespace nuvemo::plugin
