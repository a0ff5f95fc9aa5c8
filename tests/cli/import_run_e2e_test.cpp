// The upload loop of `import conversations run` end to end: interrupts and what the
// state keeps afterwards.
#include <signal.h>

#include <thread>

#include "cli/import_e2e.h"

namespace nuvemo::testing {
namespace {

class ImportRunE2E : public ImportE2E {
 protected:
  // Runs the upload and sends `sig` once the first session reports done.
  RunResult runAndSignal(int sig) {
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    for (auto& [k, v] : env()) opts.env[k] = v;
    opts.signalAfter = " → flushed\n";
    opts.signal = sig;
    return runProcess({NUVEMO_EXE, "import", "conversations", "run", "--platform", "claude-code", "--no-prompt",
                       "--format", "json"},
                      opts);
  }

  // Every import state file of the sandbox, concatenated.
  std::string stateText() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (e.path().filename().string().rfind("conversations_import_state", 0) == 0) all += readFile(e.path());
    }
    return all;
  }

  // The number of scanned sessions the state marks as submitted.
  int64_t alreadySubmitted() {
    RunResult scan = run({"scan", "claude-code", "--format", "json"});
    auto v = codec::parseJSON(scan.out);
    EXPECT_TRUE(v) << scan.out << scan.err;
    return v ? num(v->find("data")->find("summary")->find("alreadySubmitted")) : -1;
  }

  void interruptMidRun(int sig) {
    for (int d = 1; d <= 8; ++d) claudeSession("-p", "s" + std::to_string(d), d);
    // Slow answers leave time to interrupt after the first session is done.
    setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":400}]})");
    RunResult r = runAndSignal(sig);
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    auto env = codec::parseJSON(r.out.substr(std::min(r.out.find("{\n"), r.out.size())));
    ASSERT_TRUE(env) << r.out << r.err;
    const Value& err = *env->find("error");
    EXPECT_EQ(err.getString("type"), "cancelled");
    const Value* d = err.find("detail");
    ASSERT_NE(d, nullptr) << r.out;
    int64_t uploaded = num(d->find("uploaded")), failed = num(d->find("failed")), skipped = num(d->find("skipped")),
            notAttempted = num(d->find("notAttempted")), total = num(d->find("total"));
    EXPECT_GE(uploaded, 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(skipped, 0);
    EXPECT_GE(notAttempted, 1);
    EXPECT_EQ(total, 8);
    EXPECT_EQ(uploaded + notAttempted, total);
    EXPECT_EQ(err.getString("message"), "import cancelled: " + std::to_string(uploaded) + " uploaded, 0 failed, " +
                                            std::to_string(notAttempted) + " not attempted of 8 session(s)");
    // Every session reported done is recorded, only those, and none as failed.
    int64_t lines = 0;
    for (size_t at = r.out.find(" → flushed\n"); at != std::string::npos; at = r.out.find(" → flushed\n", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, uploaded);
    EXPECT_FALSE(contains(stateText(), "\"failed\"")) << stateText();
    setFaults(R"({"faults":[]})");
    EXPECT_EQ(alreadySubmitted(), uploaded);
  }
};

// The desktop app and a terminal importing at once: each save keeps what the other saved.
TEST_F(ImportRunE2E, ConcurrentRunsLoseNoRecords) {
  for (int d = 1; d <= 5; ++d) {
    claudeSession("-pa", "a" + std::to_string(d), d);
    claudeSession("-pb", "b" + std::to_string(d), d);
  }
  // Slow answers make the two runs overlap from start to end.
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":150}]})");
  auto runOver = [this](const std::string& project, RunResult& out) {
    out = run({"run", "--platform", "claude-code", "--no-prompt", "--path",
               "claude-code=" + (home_ / ".claude/projects" / project).string()});
  };
  RunResult a, b;
  std::thread ta(runOver, "-pa", std::ref(a)), tb(runOver, "-pb", std::ref(b));
  ta.join();
  tb.join();
  ASSERT_EQ(a.exitCode, 0) << a.out << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.out << b.err;
  EXPECT_EQ(conversations().asObject().size(), 10u);
  setFaults(R"({"faults":[]})");
  EXPECT_EQ(alreadySubmitted(), 10);
}

TEST_F(ImportRunE2E, InterruptEndsCancelledWithTheNumbersAndKeepsWhatWasDone) { interruptMidRun(SIGINT); }

TEST_F(ImportRunE2E, TerminateEndsTheSameWay) { interruptMidRun(SIGTERM); }

}  // namespace
}  // namespace nuvemo::testing
