#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "codec/json.h"
#include "importer/loopback_server.h"
#include "importer/scanners/claude.h"
#include "importer/service.h"
#include "support/test_env.h"
#include "sys/files.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_seconds;

const std::string kUserLine = R"({"type":"user","content":"hi","timestamp":"2025-05-01T10:00:00Z"})";

void setMtime(const fs::path& p, sys_seconds t) { fs::last_write_time(p, fs::file_time_type::clock::from_sys(t)); }

sys_seconds at(int64_t unix) { return sys_seconds{std::chrono::seconds{unix}}; }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.str());
    env_.set("CLAUDE_CONFIG_DIR", std::nullopt);
    env_.set("CODEX_HOME", std::nullopt);
  }
  ServiceDeps deps() {
    ServiceDeps d;
    d.registry = DefaultRegistry();
    d.StatePath = (home_ / "data/state.json").string();
    d.StateScope = "0123456789ab";
    d.now = [] { return std::chrono::system_clock::time_point(at(1746100000)); };  // 2025-05-01T11:46:40Z
    return d;
  }
  // deps() with an uploader to `srv` and one token for every host.
  ServiceDeps uploadingDeps(const loopback::RecordingServer& srv) {
    ServiceDeps d = deps();
    d.Uploader = NewUploader(srv.url());
    d.nvtResolver = [](const PlatformID&) -> base::Result<std::string> { return std::string("nvt_x"); };
    return d;
  }
  static void answerFlushed(size_t, const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"result":{"status":"flushed"}})", "application/json");
  }
  testing::TempDir home_;
  testing::ScopedEnv env_;
};

TEST_F(ServiceTest, NotFoundDriftAndUnregistered) {
  fs::create_directories(home_ / "empty");
  ServiceDeps d = deps();
  d.registry = Registry({NewClaudeCodeScanner()});          // codex and hermes have no scanner here
  d.Roots["claude-code"] = {(home_ / "missing").string()};  // the default root is not consulted
  fs::create_directories(home_ / ".claude/projects/p");
  testing::writeFile(home_ / ".claude/projects/p/s.jsonl", kUserLine);
  d.Roots["claude-desktop"] = {(home_ / "empty").string()};
  auto report = NewService(d)->ScanWith({"claude-code", "claude-desktop", "codex"}, {});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->Items.empty());
  EXPECT_EQ(report->NotFound.at("claude-code"),
            "directory not found for claude-code (checked: [" + (home_ / "missing").string() +
                "]); use --path to specify a custom location or set CLAUDE_CONFIG_DIR");
  EXPECT_EQ(report->NotFound.count("claude-desktop"), 0u);
  EXPECT_EQ(report->DriftWarnings,
            (std::vector<std::string>{"platform claude-desktop: directory exists but no parseable sessions found "
                                      "(directory layout may have changed)",
                                      "no scanner registered for platform codex"}));

  d.Roots["hermes"] = {"/nonexistent-a", "/nonexistent-b"};
  auto two = NewService(d)->ScanWith({"hermes"}, {});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->DriftWarnings, (std::vector<std::string>{"no scanner registered for platform hermes"}));
}

TEST_F(ServiceTest, CountsActiveUnsupportedAndSince) {
  fs::path root = home_ / ".claude/projects/p";
  testing::writeFile(
      root / "a.jsonl",
      kUserLine + "\n" +
          R"({"type":"assistant","content":[{"type":"tool_use","id":"t1","name":"X"},{"type":"tool_use","id":"t2","name":"Y"}]})" +
          "\n" + R"({"type":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"r"}]})");
  testing::writeFile(root / "empty.jsonl", R"({"type":"summary"})");
  testing::writeFile(root / "old.jsonl", kUserLine);
  testing::writeFile(root / "active.jsonl", kUserLine);
  fs::create_directories(root / "dir.jsonl");
  setMtime(root / "a.jsonl", at(1746095000));  // after the first message; untimed records fall back to it
  setMtime(root / "empty.jsonl", at(1746000000));
  setMtime(root / "old.jsonl", at(1700000000));           // 2023
  setMtime(root / "active.jsonl", at(1746100000 - 120));  // two minutes before "now"

  auto svc = NewService(deps());
  auto report = svc->ScanWith({"claude-code"}, ScanOptions{.Since = "2025-01-01"});
  ASSERT_TRUE(report);
  ASSERT_EQ(report->Items.size(), 1u);
  const Item& a = report->Items[0];
  EXPECT_EQ(a.Path, (root / "a.jsonl").string());
  EXPECT_EQ(a.MessageCount, 3);
  EXPECT_EQ(a.ToolCallCount, 2);
  EXPECT_EQ(a.ToolResultCount, 1);
  EXPECT_EQ(a.StartedAt, "2025-05-01T10:00:00Z");
  EXPECT_EQ(report->SkippedActive, (std::vector<std::string>{(root / "active.jsonl").string()}));
  EXPECT_EQ(report->SkippedUnsupported,
            (std::vector<SkippedSession>{{(root / "empty.jsonl").string(), "no parseable messages"}}));
  EXPECT_EQ(report->DroppedPaths(),
            (std::vector<std::string>{(root / "active.jsonl").string(), (root / "empty.jsonl").string()}));

  // Without counts nothing is parsed; without --since the old file is listed.
  auto quick = svc->ScanWith({"claude-code"}, ScanOptions{.SkipCounts = true});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->Items.size(), 3u);
  for (const auto& it : quick->Items) EXPECT_EQ(it.MessageCount, 0);
}

// The active window is measured from the file time to the nanosecond, as the walk saw it.
TEST_F(ServiceTest, ActiveWindowToTheNanosecond) {
  fs::path root = home_ / "projects";
  testing::writeFile(root / "p/s.jsonl", kUserLine + "\n");
  auto mtime = std::chrono::system_clock::time_point(at(1746100000)) + std::chrono::nanoseconds(123456789);
  fs::last_write_time(root / "p/s.jsonl", fs::file_time_type::clock::from_sys(mtime));
  struct Case {
    std::chrono::nanoseconds sinceWrite;
    bool active;
  } cases[] = {
      {kActiveSessionWindow - std::chrono::nanoseconds(1), true},
      {kActiveSessionWindow, false},
  };
  for (const auto& c : cases) {
    ServiceDeps d = deps();
    d.Roots["claude-code"] = {root.string()};
    d.now = [&] { return mtime + c.sinceWrite; };
    auto report = NewService(d)->ScanWith({"claude-code"}, {});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->SkippedActive.size(), c.active ? 1u : 0u) << c.sinceWrite.count();
    EXPECT_EQ(report->Items.size(), c.active ? 0u : 1u) << c.sinceWrite.count();
  }
}

TEST_F(ServiceTest, ReadCountsMarksUnreadableAndUnattributed) {
  // More items than processors, so the workers share the list.
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i) {
    fs::path p = home_ / ("s" + std::to_string(i) + ".jsonl");
    std::string body;
    for (int k = 0; k <= i % 5; ++k) body += kUserLine + "\n";
    testing::writeFile(p, body);
    items.push_back(Item{.Platform = kClaudeCode, .Path = p.string()});
  }
  items.push_back(Item{.Platform = kClaudeCode, .Path = (home_ / "gone.jsonl").string()});
  auto scanner = NewClaudeCodeScanner();
  readCounts(*scanner, items);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(items[i].MessageCount, i % 5 + 1) << i;
  EXPECT_EQ(items[40].Status, "unsupported");
  EXPECT_EQ(items[40].SkipReason, "parse failed during scan");

  Item md{.Platform = kMarkdown, .Path = "/elsewhere/notes.md"};
  readCountsOne(*scanner, md);
  EXPECT_EQ(md.SkipReason, "markdown file is not under a known agent folder; cannot attribute");
}

TEST_F(ServiceTest, HookOwnedSessions) {
  struct Case {
    std::string date;
    HookInterval iv;
    bool owned;
  } cases[] = {
      {"2025-05-01T10:00:00Z", {"2025-05-01T09:00:00Z", ""}, true},
      {"2025-05-01T10:00:00Z", {"2025-05-01T10:00:00Z", ""}, false},  // not strictly after
      {"2025-05-01T10:00:00Z", {"2025-05-01T09:00:00Z", "2025-05-01T10:00:00Z"}, false},
      {"2025-05-01T10:00:00Z", {"2025-05-01T09:00:00Z", "2025-05-01T11:00:00Z"}, true},
      {"2025-05-01T10:00:00Z", {"", ""}, false},
      {"", {"2025-05-01T09:00:00Z", ""}, false},
      {"2025-05-02", {"2025-05-01T09:00:00Z", ""}, true},  // compared on the shorter length
  };
  for (const auto& c : cases) EXPECT_EQ(hookOwned(c.date, {c.iv}), c.owned) << c.date << " " << c.iv.From;

  fs::path root = home_ / ".claude/projects/p";
  testing::writeFile(root / "in.jsonl", kUserLine);
  testing::writeFile(root / "before.jsonl", R"({"type":"user","content":"hi","timestamp":"2025-04-01T10:00:00Z"})");
  setMtime(root / "in.jsonl", at(1746000000));
  setMtime(root / "before.jsonl", at(1746000000));
  ScanOptions opts;
  opts.HookMarks["claude-code"] = {{"2025-05-01T09:00:00Z", ""}};
  auto svc = NewService(deps());
  for (const char* platform : {"claude-code", "claude-desktop"}) {
    SCOPED_TRACE(platform);
    auto report = svc->ScanWith({platform}, opts);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->SkippedHooked, (std::vector<std::string>{(root / "in.jsonl").string()}));
    ASSERT_EQ(report->Items.size(), 1u);
    EXPECT_EQ(report->Items[0].Path, (root / "before.jsonl").string());
    EXPECT_EQ(report->Items[0].Platform, platform);
  }
  // Marks of another host own nothing here.
  ScanOptions codexOnly;
  codexOnly.HookMarks["codex"] = {{"2025-01-01T00:00:00Z", ""}};
  auto report = svc->ScanWith({"claude-code"}, codexOnly);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Items.size(), 2u);
}

// An uploader over a real loopback server that answers by a per-request script.
Conversation conversationAt(const fs::path& p, const PlatformID& platform) {
  Conversation c;
  c.item = Item{.Platform = platform, .Path = p.string()};
  c.ID = "import-" + platform + "-x";
  c.Messages.push_back({"user", 1, codec::Value("hello"), {}, ""});
  return c;
}

TEST_F(ServiceTest, RunOneRecordsEveryOutcome) {
  int failNext = 0;
  loopback::RecordingServer srv([&](size_t, const httplib::Request&, httplib::Response& res) {
    if (failNext > 0) {
      --failNext;
      res.status = 500;
      res.set_content("down", "text/plain");
      return;
    }
    res.set_content(R"({"result":{"status":"flushed"}})", "application/json");
  });
  ServiceDeps d = deps();
  d.Uploader = NewUploader(srv.url());
  std::vector<PlatformID> asked;
  d.nvtResolver = [&](const PlatformID& p) -> base::Result<std::string> {
    asked.push_back(p);
    if (p == "codex") return base::fail("no agent registered for codex");
    return "nvt_for_" + p;
  };
  auto ctx = base::Context::background();
  fs::path path = home_ / "s.jsonl";

  auto svc = NewService(d);
  auto noConsent = svc->RunOne(ctx, conversationAt(path, kClaudeCode), RunOpts{});
  ASSERT_FALSE(noConsent);
  EXPECT_EQ(noConsent.error().text(), "user consent required; run 'nuvcli import conversations run' interactively");
  EXPECT_FALSE(fs::exists(d.StatePath));

  RunOpts yes{.Consented = true};
  auto first = svc->RunOne(ctx, conversationAt(path, kClaudeCode), yes);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Status, "flushed");
  EXPECT_EQ(srv.seen().back().authorization, "Bearer nvt_for_claude-code");

  // The same file through Claude Desktop counts as already submitted.
  auto again = NewService(d)->RunOne(ctx, conversationAt(path, kClaudeDesktop), yes);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Skipped);
  EXPECT_EQ(again->SkipReason, "already submitted");
  EXPECT_EQ(srv.seen().size(), 1u);

  // Force uploads again, under Claude Desktop's own agent, and replaces the entry.
  auto forced =
      NewService(d)->RunOne(ctx, conversationAt(path, kClaudeDesktop), RunOpts{.Consented = true, .Force = true});
  ASSERT_TRUE(forced);
  EXPECT_EQ(srv.seen().size(), 2u);
  EXPECT_EQ(srv.seen().back().authorization, "Bearer nvt_for_claude-desktop");
  auto state = LoadState(d.StatePath, d.StateScope);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Entries.at("0123456789ab|claude-code:" + path.string()).ConversationID, "import-claude-desktop-x");

  // A failed token lookup is recorded and wrapped.
  fs::path codexPath = home_ / "rollout.jsonl";
  auto noToken = NewService(d)->RunOne(ctx, conversationAt(codexPath, kCodex), yes);
  ASSERT_FALSE(noToken);
  EXPECT_EQ(noToken.error().text(), "resolve nvt for codex: no agent registered for codex");
  state = LoadState(d.StatePath, d.StateScope);
  EXPECT_EQ(state->Entries.at("0123456789ab|codex:" + codexPath.string()),
            (StateEntry{"", "failed", "", "no agent registered for codex"}));

  // A failed upload is recorded; the next run tries again and succeeds.
  fs::path other = home_ / "other.jsonl";
  failNext = 1;
  auto failedUpload = NewService(d)->RunOne(ctx, conversationAt(other, kClaudeCode), yes);
  ASSERT_FALSE(failedUpload);
  EXPECT_EQ(failedUpload.error().text(), "upload " + other.string() + ": agent-memory POST 500: down");
  state = LoadState(d.StatePath, d.StateScope);
  EXPECT_EQ(state->Entries.at("0123456789ab|claude-code:" + other.string()).Status, "failed");
  auto retried = NewService(d)->RunOne(ctx, conversationAt(other, kClaudeCode), yes);
  ASSERT_TRUE(retried);
  EXPECT_FALSE(retried->Skipped);

  // A Markdown note uploads under the host that owns its folder.
  Conversation note = conversationAt(home_ / ".hermes/notes.md", kMarkdown);
  note.item.OwnerPlatform = "hermes";
  ASSERT_TRUE(NewService(d)->RunOne(ctx, note, yes));
  EXPECT_EQ(asked.back(), "hermes");

  // Without an uploader nothing is recorded.
  ServiceDeps bare = deps();
  bare.nvtResolver = d.nvtResolver;
  auto noUploader = NewService(bare)->RunOne(ctx, conversationAt(home_ / "new.jsonl", kClaudeCode), yes);
  ASSERT_FALSE(noUploader);
  EXPECT_EQ(noUploader.error().text(), "no uploader configured");
  state = LoadState(d.StatePath, d.StateScope);
  EXPECT_EQ(state->Entries.count("0123456789ab|claude-code:" + (home_ / "new.jsonl").string()), 0u);
}

// A conversation of three one-message batches.
Conversation threeBatches(const fs::path& p) {
  Conversation c = conversationAt(p, kClaudeCode);
  c.Messages.push_back({"assistant", 2, codec::Value("there"), {}, ""});
  c.Messages.push_back({"user", 3, codec::Value("again"), {}, ""});
  return c;
}

// A session counts as submitted only when the backend accepted every batch: an error
// envelope in a 200 answer fails it, and the next run sends it whole again.
TEST_F(ServiceTest, ErrorInA200AnswerFailsTheSessionUntilAllBatchesAreAccepted) {
  bool refuseSecond = true;
  loopback::RecordingServer srv([&](size_t i, const httplib::Request&, httplib::Response& res) {
    if (i == 1 && refuseSecond) {
      res.set_content(R"({"status":30005,"error":"store unavailable \u001b[2J","requestId":"r1"})", "application/json");
      return;
    }
    res.set_content(R"({"status":0,"result":{"status":"accepted"}})", "application/json");
  });
  ServiceDeps d = deps();
  auto up = NewUploader(srv.url());
  up->setMaxBatchBytes(1);  // one message per batch
  d.Uploader = std::move(up);
  d.nvtResolver = [](const PlatformID&) -> base::Result<std::string> { return std::string("nvt_x"); };
  fs::path path = home_ / "three.jsonl";
  const std::string key = "0123456789ab|claude-code:" + path.string();
  RunOpts yes{.Consented = true};

  auto first = NewService(d)->RunOne(base::Context::background(), threeBatches(path), yes);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "upload " + path.string() +
                                      ": batch 2/3: agent-memory POST 200: upstream: store unavailable \\x1b[2J "
                                      "(status 30005)");
  EXPECT_EQ(srv.seen().size(), 2u);  // the third batch is not sent
  auto state = LoadState(d.StatePath, d.StateScope);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Entries.at(key).Status, "failed");

  refuseSecond = false;
  auto second = NewService(d)->RunOne(base::Context::background(), threeBatches(path), yes);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(srv.seen().size(), 5u);  // all three batches again
  state = LoadState(d.StatePath, d.StateScope);
  EXPECT_EQ(state->Entries.at(key).Status, "submitted");
}

// An install during an import rotates the host's token: the rejected batch is sent again
// once with the token read anew, and later sessions use it from the start.
TEST_F(ServiceTest, RejectedTokenIsReadAgainOnce) {
  std::string current = "nvt_rotated_second";
  loopback::RecordingServer srv([&](size_t, const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + current) {
      res.status = 401;
      res.set_content(R"({"status":30003,"error":"invalid or rotated agent token"})", "application/json");
      return;
    }
    res.set_content(R"({"status":0,"result":{"status":"flushed"}})", "application/json");
  });
  ServiceDeps d = deps();
  auto up = NewUploader(srv.url());
  up->setMaxBatchBytes(1);
  d.Uploader = std::move(up);
  std::vector<std::string> onDisk{"nvt_rotated_first", "nvt_rotated_second"};
  size_t reads = 0;
  d.nvtResolver = [&](const PlatformID&) -> base::Result<std::string> {
    return onDisk[std::min(reads++, onDisk.size() - 1)];
  };
  RunOpts yes{.Consented = true};
  auto svc = NewService(d);
  auto first = svc->RunOne(base::Context::background(), threeBatches(home_ / "a.jsonl"), yes);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(reads, 2u);
  std::vector<std::string> auth;
  for (const auto& s : srv.seen()) auth.push_back(s.authorization);
  EXPECT_EQ(auth, (std::vector<std::string>{"Bearer nvt_rotated_first", "Bearer nvt_rotated_second",
                                            "Bearer nvt_rotated_second", "Bearer nvt_rotated_second"}));
  ASSERT_EQ(srv.seen().size(), 4u);
  EXPECT_FALSE(srv.seen()[0].body.empty());
  EXPECT_EQ(srv.seen()[1].body, srv.seen()[0].body) << "the refused batch is sent again whole";
  ASSERT_TRUE(svc->RunOne(base::Context::background(), conversationAt(home_ / "b.jsonl", kClaudeCode), yes));
  EXPECT_EQ(srv.seen().back().authorization, "Bearer nvt_rotated_second");
  EXPECT_EQ(reads, 2u);

  // A token that stays rejected is read once more, then the session fails.
  current = "nvt_never";
  auto refused =
      NewService(d)->RunOne(base::Context::background(), conversationAt(home_ / "c.jsonl", kClaudeCode), yes);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("agent-memory POST 401"), std::string::npos) << refused.error().text();
  EXPECT_EQ(reads, 4u);
}

// Sessions that finish in quick succession share a save; none waits past the interval.
TEST_F(ServiceTest, QuickOutcomesAreSavedTogetherSoonAndAllOnFlush) {
  loopback::RecordingServer srv(answerFlushed);
  ServiceDeps d = uploadingDeps(srv);
  auto ctx = base::Context::background();
  RunOpts yes{.Consented = true};
  auto entries = [&] {
    auto st = LoadState(d.StatePath, d.StateScope);
    return st ? st->Entries.size() : 0u;
  };

  auto svc = NewService(d);
  ASSERT_TRUE(svc->RunOne(ctx, conversationAt(home_ / "a.jsonl", kClaudeCode), yes));
  ASSERT_TRUE(svc->RunOne(ctx, conversationAt(home_ / "b.jsonl", kClaudeCode), yes));
  // The second outcome reaches the file without the run ending.
  auto until = std::chrono::steady_clock::now() + 10 * kStateSaveInterval;
  while (entries() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kStateSaveInterval / 5);
  EXPECT_EQ(entries(), 2u);

  for (const char* name : {"c.jsonl", "d.jsonl", "e.jsonl"}) {
    ASSERT_TRUE(svc->RunOne(ctx, conversationAt(home_ / name, kClaudeCode), yes));
  }
  ASSERT_TRUE(svc->FlushState());
  EXPECT_EQ(entries(), 5u);

  // An outcome that cannot be saved is not lost silently: the session says so, and the
  // flush at the end tries again and says so too.
  fs::rename(home_ / "data", home_ / "data-moved");
  testing::writeFile(home_ / "data", "a file where the state folder was");
  std::this_thread::sleep_for(kStateSaveInterval + std::chrono::milliseconds(50));
  auto unsaved = svc->RunOne(ctx, conversationAt(home_ / "f.jsonl", kClaudeCode), yes);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().text().rfind("save state: ", 0), 0u) << unsaved.error().text();
  auto flushed = svc->FlushState();
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().text().find("data"), std::string::npos) << flushed.error().text();
}

// A long run over a large history rewrites the state file on its time budget, not once
// per session, and every outcome reaches the file.
TEST_F(ServiceTest, ManySessionsRewriteTheStateOnlyOnItsBudget) {
  loopback::RecordingServer srv(answerFlushed);
  ServiceDeps d = uploadingDeps(srv);
  constexpr int kEarlier = 20000;
  {
    auto earlier = LoadState(d.StatePath, d.StateScope);
    ASSERT_TRUE(earlier);
    for (int i = 0; i < kEarlier; ++i) earlier->MarkSubmitted("claude-code:/earlier/" + std::to_string(i), "c");
    ASSERT_TRUE(earlier->Save());
  }
  // Each rewrite replaces the file with a longer one written later.
  auto identity = [&] {
    auto info = sys::statPath(d.StatePath);
    EXPECT_TRUE(info);
    return info ? std::pair{info->size, info->mtimeNs} : std::pair{uint64_t{0}, int64_t{0}};
  };
  auto svc = NewService(d);
  auto ctx = base::Context::background();
  auto last = identity();
  int rewrites = 0, sessions = 0;
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5 * kStateSaveInterval || sessions < 50) {
    auto conv = conversationAt(home_ / ("s" + std::to_string(sessions++) + ".jsonl"), kClaudeCode);
    ASSERT_TRUE(svc->RunOne(ctx, conv, RunOpts{.Consented = true}));
    if (auto now = identity(); now != last) {
      ++rewrites;
      last = now;
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(svc->FlushState());
  // One save at the first outcome, then at most one per interval.
  EXPECT_LE(rewrites, 1 + elapsed / kStateSaveInterval) << sessions << " sessions";
  EXPECT_GE(rewrites, 2);
  auto st = LoadState(d.StatePath, d.StateScope);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Entries.size(), static_cast<size_t>(kEarlier + sessions));
  for (int i = 0; i < sessions; ++i) {
    std::string path = (home_ / ("s" + std::to_string(i) + ".jsonl")).string();
    ASSERT_TRUE(st->ShouldSkip(ItemStateKey(Item{.Platform = kClaudeCode, .Path = path}))) << path;
  }
}

TEST_F(ServiceTest, DefaultResolverWithoutHook) {
  ServiceDeps d = deps();
  d.Uploader = NewUploader("http://127.0.0.1:9");
  auto res = NewService(d)->RunOne(base::Context::background(), conversationAt(home_ / "a.jsonl", kClaudeCode),
                                   RunOpts{.Consented = true});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "resolve nvt for claude-code: agent token resolution unavailable");
}

TEST_F(ServiceTest, LoadStateFailure) {
  ServiceDeps d = deps();
  fs::create_directories(d.StatePath);  // a directory where the file should be
  auto res = NewService(d)->RunOne(base::Context::background(), conversationAt(home_ / "a.jsonl", kClaudeCode),
                                   RunOpts{.Consented = true});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text().rfind("load state: ", 0), 0u) << res.error().text();
}

}  // namespace
}  // namespace nuvemo::importer
