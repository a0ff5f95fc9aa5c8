#include <gtest/gtest.h>

#include "cli/root.h"
#include "frame/deps.h"
#include "frame/global_flags.h"
#include "support/test_env.h"

using namespace nuvemo;
using nuvemo::testing::ScopedEnv;
using nuvemo::testing::TempDir;

namespace {

// Parses a command line against the real tree so the flag record is filled as in a run.
struct Parsed {
  std::unique_ptr<cli::Command> root = cli::NewDesktopHelperRoot();
  cli::Invocation inv;
  explicit Parsed(const std::vector<std::string>& args) {
    auto r = cli::parseCommandLine(*root, args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    frame::storeGlobalFlags(*root);
    inv.cmd = r ? r->target : root.get();
  }
};

class DepsTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env;
  void SetUp() override {
    env.set("HOME", home.str());
    env.set("XDG_CONFIG_HOME", home.str() + "/cfg");
    env.set("XDG_DATA_HOME", home.str() + "/data");
    env.set("XDG_CACHE_HOME", home.str() + "/cache");
    env.set("NUVCLI_API_KEY", std::nullopt);
    env.set("NUVCLI_API_BASE_URL", std::nullopt);
  }
};

}  // namespace

TEST_F(DepsTest, BadFormatStillGivesAWriter) {
  Parsed p({"--format", "xml", "plugin"});
  frame::DepsResult r = frame::BuildDeps(p.inv);
  ASSERT_TRUE(r.err);
  ASSERT_NE(r.deps.Out, nullptr);
  EXPECT_EQ(r.deps.Config, nullptr);
  const output::CLIError* ce = r.err.as<output::CLIError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->type, "invalid_args");
  EXPECT_EQ(ce->message, "invalid value for --format: invalid --format value \"xml\" (want text|json|yaml)");
}

TEST_F(DepsTest, UnparsableConfigIsAnIOErrorOnTheFlagPath) {
  std::string cfg = home.str() + "/bad.yaml";
  nuvemo::testing::writeFile(cfg, "api_base_url: [unclosed\n");
  Parsed p({"--format", "yaml", "--config", cfg, "plugin"});
  frame::DepsResult r = frame::BuildDeps(p.inv);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.deps.Out->format(), output::Format::YAML);
  const output::CLIError* ce = r.err.as<output::CLIError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->type, "io");
  EXPECT_TRUE(ce->message.starts_with("load-config failed on " + cfg + ": ")) << ce->message;
}

TEST_F(DepsTest, BuildsEverythingAndAppliesTheTimeout) {
  Parsed p({"--format", "json", "--timeout", "2m", "-vvv", "plugin"});
  base::Context before = p.inv.ctx;
  frame::DepsResult r = frame::BuildDeps(p.inv);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_NE(r.deps.Config, nullptr);
  EXPECT_NE(r.deps.CredPrv, nullptr);
  EXPECT_NE(r.deps.Client, nullptr);
  ASSERT_NE(r.deps.Logger, nullptr);
  EXPECT_EQ(r.deps.Logger->level(), 2);
  EXPECT_EQ(r.deps.Build.Version, frame::Build().Version);
  EXPECT_TRUE(std::filesystem::is_directory(home.str() + "/data/nuvcli"));
  ASSERT_TRUE(p.inv.ctx.deadline().has_value());
  EXPECT_FALSE(p.inv.ctx.baseContext().deadline().has_value());
  EXPECT_EQ(p.inv.cmd->annotations[frame::kTimeoutWrapperAnnotation], "1");
  // The post-run hook releases the timer: the command context is cancelled afterwards.
  ASSERT_TRUE(p.inv.cmd->persistentPostRun);
  ASSERT_TRUE(p.inv.cmd->persistentPostRun(p.inv));
  EXPECT_TRUE(p.inv.ctx.err().is(base::kCancelled));
  EXPECT_FALSE(before.done());
}

TEST_F(DepsTest, ZeroTimeoutLeavesTheContextAlone) {
  Parsed p({"--timeout", "0", "plugin"});
  frame::DepsResult r = frame::BuildDeps(p.inv);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_FALSE(p.inv.ctx.deadline().has_value());
  EXPECT_TRUE(p.inv.cmd->annotations.empty());
}

TEST(TimeoutRegistry, WrapsThePreviousHookOnceAndRunsCancelsInOrder) {
  cli::Command cmd;
  std::vector<std::string> calls;
  cmd.persistentPostRun = [&](cli::Invocation&) -> base::Status {
    calls.push_back("previous");
    return base::fail("previous failed");
  };
  frame::registerTimeoutCancel(&cmd, [&] { calls.push_back("first"); });
  frame::registerTimeoutCancel(&cmd, [&] { calls.push_back("second"); });
  frame::registerTimeoutCancel(nullptr, [&] { calls.push_back("never"); });
  cli::Invocation inv;
  auto st = cmd.persistentPostRun(inv);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "previous failed");
  EXPECT_EQ(calls, (std::vector<std::string>{"previous", "first", "second"}));
}
