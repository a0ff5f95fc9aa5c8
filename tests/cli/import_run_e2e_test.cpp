// The upload loop of `import conversations run` end to end: interrupts, concurrent runs
// and what the state keeps afterwards, several sessions at once, rate limits, progress.
#include <signal.h>

#include <thread>

#include "base/strings.h"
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
    return runProcess(
        {NUVEMO_EXE, "import", "conversations", "run", "--platform", "claude-code", "--no-prompt", "--format", "json"},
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

// A session of `messages` turns whose texts are `chars` long, so that it spans several
// request batches.
fs::path bigSession(const TempDir& home, const std::string& name, int messages, size_t chars) {
  fs::path p = home / ".claude/projects/-big" / (name + ".jsonl");
  std::string lines;
  for (int i = 0; i < messages; ++i) {
    std::string role = i % 2 == 0 ? "user" : "assistant";
    std::string text = "turn " + std::to_string(i) + " " + std::string(chars, 'x');
    lines += R"({"sessionId":")" + name + R"(","type":")" + role + R"(","message":{"role":")" + role +
             R"(","content":")" + text + R"("},"timestamp":"2025-05-01T10:00:00Z"})" + "\n";
  }
  writeFile(p, lines);
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  return p;
}

// The agent-memory requests the backend has seen.
int64_t memoryRequests(const Value& state) {
  int64_t n = 0;
  for (const auto& r : state.find("requests")->asArray()) n += r.getString("path") == "/api/v1/mem/agent-memory";
  return n;
}

TEST_F(ImportRunE2E, FourJobsKeepBatchOrderPerSessionAndLinesInItemOrder) {
  // The first session needs many batches; the small ones after it finish long before it.
  bigSession(home_, "a-big", 40, 9000);
  for (int i = 1; i <= 5; ++i) bigSession(home_, "b" + std::to_string(i), 2, 10);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":60}]})");
  RunResult scan = run({"scan", "claude-code", "--detail", "--format", "json"});
  auto sv = codec::parseJSON(scan.out);
  ASSERT_TRUE(sv) << scan.out << scan.err;
  std::string want;
  for (const auto& it : sv->find("data")->find("items")->asArray())
    want += "  [claude-code] " + it.getString("path") + " → flushed\n";

  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt", "--jobs", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no live progress without a terminal";
  Value convs = conversations();
  ASSERT_EQ(convs.asObject().size(), 6u);
  for (const auto& [id, c] : convs.asObject()) {
    const auto& msgs = c.find("messages")->asArray();
    // Every batch arrived in order and the flush came with the last one.
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].getString("content").rfind("turn " + std::to_string(i) + " ", 0), 0u) << id << " #" << i;
    }
    EXPECT_EQ(num(c.find("flushes")), 1) << id;
    if (msgs.size() == 40) {
      EXPECT_GE(num(c.find("syncBatches")), 5) << id;
    }
  }

  // One at a time gives the same lines.
  RunResult one = run({"run", "--platform", "claude-code", "--no-prompt", "--jobs", "1", "--force"});
  ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
  EXPECT_EQ(one.out, want);

  RunResult bad = run({"run", "--platform", "claude-code", "--no-prompt", "--jobs", "0"});
  EXPECT_EQ(bad.exitCode, 2) << bad.out << bad.err;
  EXPECT_TRUE(contains(bad.out + bad.err, "invalid value for --jobs: must be between 1 and 32, got 0")) << bad.err;
}

TEST_F(ImportRunE2E, RateLimitedBatchesWaitAndRetry) {
  for (int d = 1; d <= 3; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  // Two answers of 429: both retried after the pause, and every session lands.
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","status":429,"retryAfter":"1","times":2}]})");
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  httplib::Client cli("127.0.0.1", backend_.port());
  auto answer = cli.Get("/debug/state");
  ASSERT_TRUE(answer);
  auto state = codec::parseJSON(answer->body);
  ASSERT_TRUE(state) << answer->body;
  EXPECT_EQ(memoryRequests(*state), 5);
  EXPECT_EQ(conversations().asObject().size(), 3u);

  // A backend refusing every third request still takes every batch.
  for (int d = 5; d <= 10; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","status":429,"retryAfter":"0","every":3}]})");
  RunResult steady = run({"run", "--platform", "claude-code", "--no-prompt", "--jobs", "2"});
  ASSERT_EQ(steady.exitCode, 0) << steady.out << steady.err;
  EXPECT_EQ(conversations().asObject().size(), 9u);
  state = codec::parseJSON(cli.Get("/debug/state")->body);
  EXPECT_EQ(memoryRequests(*state), 5 + 9);

  // A batch refused eleven times in a row fails its session after ten retries.
  claudeSession("-p", "s4", 4);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","status":429,"retryAfter":"0","times":11}]})");
  RunResult refused = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "json"});
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.out, "s4.jsonl → failed: upload ")) << refused.out;
  EXPECT_TRUE(contains(refused.out, "agent-memory POST 429: ")) << refused.out;
  state = codec::parseJSON(cli.Get("/debug/state")->body);
  EXPECT_EQ(memoryRequests(*state), 5 + 9 + 11);
}

TEST_F(ImportRunE2E, LiveProgressOnATerminalIsErasedAtTheEnd) {
  for (int d = 1; d <= 3; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":400}]})");
  RunOptions opts;
  opts.env = sandboxEnv(home_.str());
  for (auto& [k, v] : env()) opts.env[k] = v;
  opts.stdoutIsTTY = true;
  opts.stderrIsTTY = true;
  RunResult r = runProcess(
      {NUVEMO_EXE, "import", "conversations", "run", "--platform", "claude-code", "--no-prompt", "--jobs", "1"}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "\r\x1b[K\x1b[1mimporting:\x1b[0m 0/3 sessions, 0 B sent")) << r.out;
  EXPECT_TRUE(contains(r.out, "\r\x1b[K\x1b[1mimporting:\x1b[0m 2/3 sessions, ")) << r.out;
  // Erased before each result line, and gone once the last one is printed.
  EXPECT_TRUE(contains(r.out, "\r\x1b[K  [claude-code] ")) << r.out;
  size_t summary = r.out.rfind("import finished: ");
  ASSERT_NE(summary, std::string::npos) << r.out;
  EXPECT_TRUE(base::endsWith(r.out.substr(0, summary), " → flushed\n")) << r.out;
}

}  // namespace
}  // namespace nuvemo::testing
