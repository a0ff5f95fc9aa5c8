#include <gtest/gtest.h>

#include <chrono>

#include "cli/global_flags.h"
#include "cli/root.h"
#include "cli/run.h"
#include "frame/deps.h"
#include "output/cli_error.h"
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
    cli::storeGlobalFlags(*root);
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
  frame::DepsResult r = frame::BuildDeps(p.inv.ctx);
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
  frame::DepsResult r = frame::BuildDeps(p.inv.ctx);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.deps.Out->format(), output::Format::YAML);
  const output::CLIError* ce = r.err.as<output::CLIError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->type, "io");
  EXPECT_TRUE(ce->message.starts_with("load-config failed on " + cfg + ": ")) << ce->message;
}

TEST_F(DepsTest, BuildsEverythingAndAppliesTheTimeout) {
  Parsed p({"--format", "json", "--timeout", "2m", "-vvv", "plugin"});
  frame::DepsResult r = frame::BuildDeps(p.inv.ctx);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_NE(r.deps.Config, nullptr);
  EXPECT_NE(r.deps.CredPrv, nullptr);
  EXPECT_NE(r.deps.Client, nullptr);
  ASSERT_NE(r.deps.Logger, nullptr);
  EXPECT_EQ(r.deps.Logger->level(), 2);
  EXPECT_EQ(r.deps.Build.Version, frame::Build().Version);
  EXPECT_TRUE(std::filesystem::is_directory(home.str() + "/data/nuvcli"));
  auto deadline = p.inv.ctx.deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GT(*deadline - base::Context::Clock::now(), std::chrono::seconds(100));
  EXPECT_FALSE(p.inv.ctx.baseContext().deadline().has_value());
}

TEST_F(DepsTest, ZeroTimeoutLeavesTheContextAlone) {
  Parsed p({"--timeout", "0", "plugin"});
  frame::DepsResult r = frame::BuildDeps(p.inv.ctx);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_FALSE(p.inv.ctx.deadline().has_value());
  EXPECT_FALSE(p.inv.ctx.baseContext().deadline().has_value());
}

// A leaf that builds its dependencies as every handler does and keeps the context it ran
// under, run through the real command tree.
struct ProbeRun {
  std::unique_ptr<cli::Command> root = cli::NewDesktopHelperRoot();
  base::Context seen = base::Context::background();
  base::Context seenBase = base::Context::background();
  bool waitEnded = false;
  base::Error waitErr;
  base::Status result;

  explicit ProbeRun(bool waitForTheEnd) {
    auto probe = std::make_unique<cli::Command>();
    probe->use = "probe";
    probe->handler = [this, waitForTheEnd](cli::Invocation& inv) -> base::Status {
      frame::DepsResult built = frame::BuildDeps(inv.ctx);
      if (built.err) return base::fail(built.err);
      seen = inv.ctx;
      seenBase = inv.ctx.baseContext();
      if (waitForTheEnd) {
        waitEnded = inv.ctx.waitFor(std::chrono::seconds(60));
        waitErr = inv.ctx.err();
      }
      return result;
    };
    root->addCommand(std::move(probe));
  }
};

TEST_F(DepsTest, TheCommandsContextEndsWithTheCommand) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing handler" : "successful handler");
    ProbeRun run(false);
    if (fails) run.result = base::fail(output::exitErrorValue(output::ExitAPI));
    auto [outer, stopOuter] = base::Context::background().withCancel();
    int code = cli::execute(*run.root, {"--timeout", "2m", "probe"}, outer);
    EXPECT_EQ(code, fails ? output::ExitAPI : 0);
    ASSERT_TRUE(run.seen.deadline().has_value()) << "the handler ran under the timeout";
    EXPECT_TRUE(run.seen.err().is(base::kCancelled)) << "the timed context ends when the command returns";
    EXPECT_TRUE(run.seenBase.done());
    EXPECT_FALSE(outer.done()) << "the context the command was given outlives it";
    stopOuter();
  }
}

TEST_F(DepsTest, TheTimeoutEndsAWaitingCommand) {
  ProbeRun run(true);
  auto started = std::chrono::steady_clock::now();
  int code = cli::execute(*run.root, {"--timeout", "50ms", "probe"}, base::Context::background());
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.waitEnded);
  EXPECT_TRUE(run.waitErr.is(base::kDeadlineExceeded)) << run.waitErr.text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(run.seenBase.deadline().has_value()) << "work may outlive the timeout through the base context";
}
