#include "sys/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/test_env.h"

namespace nuvemo::sys {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessResult sh(const std::string& script, ProcessRequest spec = {}) {
  spec.argv = {"/bin/sh", "-c", script};
  return runProcess(base::Context::background(), spec);
}

// True once `pid` is gone or a zombie nobody reaped (the test's container may lack an init).
bool processGone(pid_t pid) {
  for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, comm, state;
    if (!(stat >> pidField >> comm >> state) || state == "Z") return true;
  }
  return false;
}

TEST(ProcessTest, CapturesOutputAndExitStatus) {
  struct Case {
    std::string script;
    int exitCode, signal;
    std::string error, out, err;
  } cases[] = {
      {"echo out; echo err >&2", 0, 0, "", "out\n", "err\n"},
      {"printf partial; exit 3", 3, 0, "exit status 3", "partial", ""},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated", "", ""},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed", "", ""},
  };
  for (const auto& c : cases) {
    auto r = sh(c.script);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.error.text(), c.error) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    if (!c.error.empty()) {
      const ChildExitStatus* info = r.error.as<ChildExitStatus>();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->exitCode, c.exitCode);
      EXPECT_EQ(info->signal, c.signal);
    }
  }
}

TEST(ProcessTest, StartFailuresReadLikeGo) {
  testing::TempDir dir;
  testing::writeFile(dir.str() + "/noexec", "#!/bin/sh\n", 0644);
  testing::writeFile(dir.str() + "/badformat",
                     "\x7f"
                     "ELF garbage",
                     0755);
  auto ctx = base::Context::background();
  struct Case {
    std::vector<std::string> argv;
    std::string cwd, want;
  } cases[] = {
      {{"no-such-program-xyz"}, "", "exec: \"no-such-program-xyz\": executable file not found in $PATH"},
      {{dir.str() + "/noexec"}, "", "fork/exec " + dir.str() + "/noexec: permission denied"},
      {{dir.str() + "/badformat"}, "", "fork/exec " + dir.str() + "/badformat: exec format error"},
      {{"/bin/true"}, dir.str() + "/gone", "chdir " + dir.str() + "/gone: no such file or directory"},
      {{}, "", "exec: no command"},
  };
  for (const auto& c : cases) {
    ProcessRequest spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    auto r = runProcess(ctx, spec);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error.text(), c.want);
  }
  ProcessRequest spec;
  spec.argv = {"no-such-program-xyz"};
  EXPECT_TRUE(runProcess(ctx, spec).error.is(kExecNotFound));
}

TEST(ProcessTest, StdinEnvironmentAndWorkingDirectory) {
  testing::TempDir dir;
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  ProcessRequest feed;
  feed.stdinData = big;
  auto cat = sh("cat", feed);
  ASSERT_TRUE(cat.ok()) << cat.error.text();
  EXPECT_EQ(cat.out, big);

  auto ignores = sh("exit 0", feed);  // a child that never reads its input
  EXPECT_TRUE(ignores.ok()) << ignores.error.text();

  auto noInput = sh("cat; echo end");  // without data, standard input is the null device
  EXPECT_EQ(noInput.out, "end\n");

  ProcessRequest env;
  env.env = std::vector<std::string>{"FOO=bar", "DUP=1", "DUP=2"};
  env.cwd = dir.str();
  auto r = sh("echo \"$FOO|$HOME|$DUP|$(pwd)\"", env);
  ASSERT_TRUE(r.ok()) << r.error.text();
  EXPECT_EQ(r.out, "bar||2|" + std::filesystem::canonical(dir.path()).string() + "\n");
}

// A host tool or an install script it runs never sees the account key or an agent token,
// whether the child inherits our environment or is given one built from it.
TEST(ProcessTest, ChildrenNeverSeeOurSecrets) {
  testing::ScopedEnv scoped;
  scoped.set("NUVCLI_API_KEY", "nvk_childenvtestkey000001");
  scoped.set("NUVEMO_AGENT_TOKEN", "nvt_childenvtesttoken0001");
  scoped.set("NUVCLI_KEEP_ME", "kept");
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> env;
  } cases[] = {
      {"inherited", std::nullopt},
      {"built from ours", currentEnviron()},
      {"given explicitly", std::vector<std::string>{"NUVCLI_API_KEY=nvk_childenvtestkey000001",
                                                    "NUVEMO_AGENT_TOKEN=nvt_x", "NUVCLI_KEEP_ME=kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessRequest spec;
    spec.env = c.env;
    auto r = sh("env", spec);
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.out.find("NUVCLI_API_KEY"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NUVEMO_AGENT_TOKEN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NUVCLI_KEEP_ME=kept\n"), std::string::npos) << r.out;
  }
}

TEST(ProcessTest, OutputRouting) {
  ProcessRequest discard;
  discard.stdoutMode = Output::Discard;
  discard.stderrMode = Output::Discard;
  auto d = sh("echo out; echo err >&2", discard);
  EXPECT_TRUE(d.ok());
  EXPECT_EQ(d.out + d.err, "");

  ProcessRequest combined;
  combined.combineOutput = true;
  auto c = sh("echo one; echo two >&2; echo three", combined);
  EXPECT_EQ(c.out, "one\ntwo\nthree\n");
  EXPECT_EQ(c.err, "");
}

TEST(ProcessTest, KeepLastBoundsTheCapture) {
  ProcessRequest spec;
  spec.keepLast = 8;
  spec.stdoutMode = Output::Discard;
  // Far more than one pipe read, so the bound holds while the child writes.
  auto r = sh("i=0; while [ $i -lt 20000 ]; do echo 0123456789 >&2; i=$((i+1)); done; printf 'the-end' >&2", spec);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.err, "\nthe-end");
}

TEST(ProcessTest, CancellationKillsTheWholeGroup) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  ProcessRequest spec;
  spec.argv = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"};
  auto start = Clock::now();
  auto r = runProcess(ctx, spec);
  canceller.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_TRUE(r.error.is(base::kCancelled));
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(processGone(std::stoi(r.out))) << "grandchild survived";

  // A context that is already done starts nothing.
  auto late = runProcess(ctx, spec);
  EXPECT_FALSE(late.started);
  EXPECT_TRUE(late.error.is(base::kCancelled));
}

TEST(ProcessTest, TimeoutKills) {
  ProcessRequest spec;
  spec.argv = {"/bin/sleep", "30"};
  auto start = Clock::now();
  auto r = runProcess(base::Context::background(), spec, 200ms);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_TRUE(r.error.is(base::kDeadlineExceeded));
}

TEST(ProcessTest, TimeoutKillsTheWholeGroup) {
  ProcessRequest spec;
  spec.argv = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"};
  auto r = runProcess(base::Context::background(), spec, 300ms);
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_TRUE(r.error.is(base::kDeadlineExceeded));
  ASSERT_FALSE(r.out.empty());
  EXPECT_TRUE(processGone(std::stoi(r.out))) << "grandchild survived";
}

TEST(ProcessTest, GrandchildHoldingThePipeCannotHangUs) {
  ProcessRequest spec;
  spec.waitDelay = 300ms;
  auto start = Clock::now();
  auto r = sh("sleep 3 & echo done", spec);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_TRUE(r.waitDelayExpired);
  EXPECT_TRUE(r.error.is(kWaitDelayExpired));
  EXPECT_EQ(r.error.text(), "exec: WaitDelay expired before I/O complete");
}

TEST(ProcessTest, ChildGetsACleanSignalState) {
  // This thread blocks SIGTERM and the process ignores SIGPIPE, as a signal-handling
  // program does; neither may leak into the child.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  auto r = sh("kill -TERM $$; sleep 5");
  auto p = sh("yes | head -n 1 >/dev/null; exit 0");
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.error.text(), "signal: terminated");
  EXPECT_TRUE(p.ok()) << p.error.text();
}

}  // namespace
}  // namespace nuvemo::sys
