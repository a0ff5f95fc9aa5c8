// The upload loop of `import conversations run` end to end: interrupts, concurrent runs
// and what the state keeps afterwards, several sessions at once, rate limits, progress.
#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "cli/import_e2e.h"
#include "importer/loopback_server.h"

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

// A backend that answers every agent-memory batch after a fixed delay and records, for
// each request, how many were in flight when it arrived. The first request that finds
// `refuseAt` or more in flight is answered 429 with Retry-After: 1.
class PacedBackend {
 public:
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    int inFlight = 0;
    std::string body;
    bool refused = false;
  };

  PacedBackend(std::chrono::milliseconds delay, int refuseAt)
      : delay_(delay),
        refuseAt_(refuseAt),
        server_([this](size_t, const httplib::Request& req, httplib::Response& res) { answer(req, res); }, 64) {}
  std::string url() const { return server_.url(); }
  std::vector<Arrival> arrivals() {
    std::lock_guard lk(mu_);
    return arrivals_;
  }
  std::chrono::steady_clock::time_point refusedAt() {
    std::lock_guard lk(mu_);
    return refusedAt_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/api/v1/mem/agent-memory") {
      res.status = 404;
      return;
    }
    bool refuse = false;
    {
      std::lock_guard lk(mu_);
      ++inFlight_;
      refuse = !refused_ && inFlight_ >= refuseAt_;
      refused_ = refused_ || refuse;
      arrivals_.push_back({std::chrono::steady_clock::now(), inFlight_, req.body, refuse});
    }
    std::this_thread::sleep_for(delay_);
    {
      std::lock_guard lk(mu_);
      --inFlight_;
      if (refuse) refusedAt_ = std::chrono::steady_clock::now();
    }
    if (refuse) {
      res.status = 429;
      res.set_header("Retry-After", "1");
      res.set_content(R"({"status":30104,"error":"slow down"})", "application/json");
      return;
    }
    res.set_content(R"({"status":0,"result":{"status":"flushed"}})", "application/json");
  }

  std::chrono::milliseconds delay_;
  int refuseAt_;
  std::mutex mu_;
  int inFlight_ = 0;
  bool refused_ = false;
  std::chrono::steady_clock::time_point refusedAt_{};
  std::vector<Arrival> arrivals_;
  // Last, so it stops answering before the members its handler uses are gone.
  importer::loopback::RecordingServer server_;
};

// Under the default --jobs the sessions in flight grow while the backend keeps up; a 429
// halves them at once, and only the refused batch waits out its Retry-After.
TEST_F(ImportRunE2E, AdaptiveJobsGrowThenHalveOnARateLimitAndKeepBatchOrder) {
  for (int i = 1; i <= 20; ++i) bigSession(home_, "s" + std::to_string(i), 40, 6000);
  // Answers slow enough that a session's next batch is always sent well within one: the
  // server then sees as many requests at once as the client lets go.
  PacedBackend server(std::chrono::milliseconds(150), 5);
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt"}, {{"NUVCLI_API_BASE_URL", server.url()}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto arrivals = server.arrivals();

  // Every session's batches arrived in order, each once (the refused one once more), and
  // only the last asked for the flush.
  std::map<std::string, std::vector<Value>> bySession;
  std::map<std::string, int> copies;
  for (const auto& a : arrivals) {
    ++copies[a.body];
    if (a.refused) continue;
    auto v = codec::parseJSON(a.body);
    ASSERT_TRUE(v) << a.body;
    bySession[v->getString("conversationId")].push_back(*v);
  }
  ASSERT_EQ(bySession.size(), 20u);
  for (const auto& [id, batches] : bySession) {
    ASSERT_GE(batches.size(), 3u) << id;
    int turn = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      EXPECT_EQ(batches[b].find("flush")->asBool(), b + 1 == batches.size()) << id << " batch " << b;
      for (const auto& m : batches[b].find("messages")->asArray()) {
        EXPECT_EQ(m.getString("content").rfind("turn " + std::to_string(turn++) + " ", 0), 0u) << id;
      }
    }
    EXPECT_EQ(turn, 40) << id;
  }

  auto refused = std::find_if(arrivals.begin(), arrivals.end(), [](const auto& a) { return a.refused; });
  ASSERT_NE(refused, arrivals.end()) << "the sessions in flight never reached 5";
  for (const auto& [body, n] : copies) EXPECT_EQ(n, body == refused->body ? 2 : 1);
  // The refused batch went again no sooner than its Retry-After.
  auto again = std::find_if(refused + 1, arrivals.end(), [&](const auto& a) { return a.body == refused->body; });
  ASSERT_NE(again, arrivals.end());
  EXPECT_GE(again->at - server.refusedAt(), std::chrono::seconds(1));
  // Requests that arrive once those sent before the 429 was answered are done find fewer
  // in flight than it did.
  int after = 0, most = 0;
  for (const auto& a : arrivals) {
    if (a.at < server.refusedAt() + std::chrono::milliseconds(170) || after == 6) continue;
    ++after;
    most = std::max(most, a.inFlight);
  }
  EXPECT_EQ(after, 6);
  EXPECT_LT(most, refused->inFlight);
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
