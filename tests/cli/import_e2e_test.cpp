// The import commands driven end to end: previews, guards, filters, prompts and Hermes.
#include "cli/import_e2e.h"

namespace nuvemo::testing {
namespace {

TEST_F(ImportE2E, GuardsWithoutATerminal) {
  claudeSession("-Users-me-app", "a", 1);
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"run"}, "non-interactive session detected; use --no-prompt with an explicit platform scope"},
      {{"run", "--no-prompt"}, "--no-prompt requires an explicit platform scope (e.g. --platform claude-code)"},
      {{"run", "--platform", "cursor", "--no-prompt"}, "unknown platform \\\"cursor\\\" (known: claude-code, "},
      {{"scan", "--since", "2025-5-1"}, "--since must be YYYY-MM-DD, got \\\"2025-5-1\\\""},
      {{"scan", "--until", "tomorrow"}, "--until must be YYYY-MM-DD, got \\\"tomorrow\\\""},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--format", "json"});
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.want)) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "\"invalid_args\"")) << r.out << r.err;
  }
  EXPECT_EQ(conversations(), Value::object());

  // A dry run needs neither a terminal nor --no-prompt, and prints the text preview.
  RunResult dry = run({"run", "--dry-run", "--format", "json", "--platform", "claude-code"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(contains(dry.out, "TOTAL: 1 groups · 1 sessions · 2 messages (1 new · 0 imported)")) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("╝\nDRY RUN: no files uploaded.\n")) << dry.out;
  EXPECT_EQ(conversations(), Value::object());
}

TEST_F(ImportE2E, ScanJsonMarksSubmittedAndUploadsOnce) {
  fs::path a = claudeSession("-Users-me-app", "a", 1, 3);
  claudeSession("-Users-me-app", "b", 2);
  RunResult up = run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "1"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_TRUE(contains(up.out, "b.jsonl → flushed\n")) << up.out;
  EXPECT_EQ(conversations().asObject().size(), 1u);

  RunResult scan = run({"scan", "claude-code", "--format", "json"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  auto v = codec::parseJSON(scan.out);
  ASSERT_TRUE(v) << scan.out;
  const Value& data = *v->find("data");
  EXPECT_EQ(num(v->find("meta")->find("count")), 2);
  const Value& s = *data.find("summary");
  EXPECT_EQ(num(s.find("new")), 1);
  EXPECT_EQ(num(s.find("alreadySubmitted")), 1);
  EXPECT_EQ(num(s.find("alreadySubmittedMessages")), 2);
  EXPECT_EQ(num(s.find("newMessages")), 3);
  const auto& items = data.find("items")->asArray();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].getString("path"), a.string());
  EXPECT_EQ(items[0].find("status"), nullptr);
  EXPECT_EQ(items[1].getString("status"), "submitted");
  EXPECT_EQ(items[1].getString("date"), "2025-05-02");
  EXPECT_EQ(data.find("groups")->asArray().at(0).getString("area"), "~/app");

  // Naming the platform twice lists it twice; run uploads it once and skips the copy.
  RunResult twice = run({"run", "claude-code", "--platform", "claude-code", "--no-prompt"});
  ASSERT_EQ(twice.exitCode, 0) << twice.out << twice.err;
  EXPECT_TRUE(contains(twice.err, "skipped 2 previously imported session(s); pass --force to re-upload")) << twice.err;
  EXPECT_TRUE(contains(twice.out, "a.jsonl → flushed\n")) << twice.out;
  EXPECT_TRUE(contains(twice.out, "a.jsonl → skipped (already submitted)\n")) << twice.out;
  EXPECT_EQ(conversations().asObject().size(), 2u);
}

TEST_F(ImportE2E, LimitCountsOnlySessionsThatWillUpload) {
  claudeSession("-p", "old", 1);
  claudeSession("-p", "mid", 2);
  claudeSession("-p", "new", 3);
  // Import the two newest first.
  ASSERT_EQ(run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "2"}).exitCode, 0);
  RunResult again = run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "2"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "skipped 2 previously imported session(s); pass --force to re-upload\n"))
      << again.err;
  EXPECT_TRUE(contains(again.out, "old.jsonl → flushed")) << again.out;
  EXPECT_FALSE(contains(again.out, "new.jsonl")) << again.out;

  RunResult forced = run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "2", "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_FALSE(contains(forced.err, "skipped")) << forced.err;
  EXPECT_TRUE(contains(forced.out, "new.jsonl → flushed")) << forced.out;
  EXPECT_TRUE(contains(forced.out, "mid.jsonl → flushed")) << forced.out;
  EXPECT_FALSE(contains(forced.out, "old.jsonl")) << forced.out;
}

TEST_F(ImportE2E, OneFailedUploadOutOfFive) {
  for (int d = 1; d <= 5; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","status":500,"errno":50000,"error":"boom","times":1}]})");
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "→ failed: upload ")) << r.out;
  auto env = codec::parseJSON(r.out.substr(r.out.find("{\n")));
  ASSERT_TRUE(env) << r.out;
  const Value& err = *env->find("error");
  EXPECT_EQ(err.getString("type"), "conflict");
  EXPECT_EQ(err.getString("message"), "1 of 5 session(s) failed to upload");
  EXPECT_EQ(num(err.find("detail")->find("failed")), 1);
  EXPECT_EQ(num(err.find("detail")->find("total")), 5);
  EXPECT_EQ(conversations().asObject().size(), 4u);

  // The state recorded the failure: the next run uploads only that one.
  RunResult retry = run({"run", "--platform", "claude-code", "--no-prompt"});
  EXPECT_EQ(retry.exitCode, 0) << retry.out << retry.err;
  EXPECT_TRUE(contains(retry.err, "skipped 4 previously imported session(s)")) << retry.err;
  EXPECT_EQ(conversations().asObject().size(), 5u);
}

TEST_F(ImportE2E, ExcludeValues) {
  claudeSession("-p1", "same", 1);
  fs::path second = claudeSession("-p2", "same", 2);
  claudeSession("-p3", "unique", 3);
  fs::path active = claudeSession("-p3", "active", 4);
  fs::last_write_time(active, fs::file_time_type::clock::now());
  RunResult r = run({"run", "--platform", "claude-code", "--dry-run", "--exclude", "same.jsonl,nothing.jsonl",
                     "--exclude", second.string(), "--exclude", "active.jsonl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "excluded by --exclude: " + second.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "excluded by --exclude: " + active.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "warning: --exclude \"nothing.jsonl\" matched no session\n")) << r.err;
  EXPECT_TRUE(contains(r.err,
                       "warning: --exclude \"same.jsonl\" is ambiguous (matches multiple sessions by filename); "
                       "pass the full session path shown in scan\n"))
      << r.err;
  EXPECT_FALSE(contains(r.err, "\"active.jsonl\"")) << r.err;
  EXPECT_TRUE(contains(r.out, "TOTAL: 2 groups · 2 sessions")) << r.out;
}

TEST_F(ImportE2E, SinceComparesUtcDates) {
  // 01:00 on May 2nd at UTC+8 is still May 1st in UTC.
  fs::path p = home_ / ".claude/projects/-p/east.jsonl";
  writeFile(p, R"({"type":"user","message":{"role":"user","content":"hi"},"timestamp":"2025-05-02T01:00:00+08:00"})"
               "\n");
  // Its file time passes the pre-filter; only the start date can leave it out.
  std::chrono::sys_seconds t = std::chrono::sys_days{std::chrono::year{2025} / 5 / 2} + std::chrono::hours{12};
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(t));
  claudeSession("-p", "later", 3);
  RunResult r =
      run({"scan", "claude-code", "--since", "2025-05-02", "--detail", "--format", "text"}, {{"TZ", "Asia/Shanghai"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "east.jsonl")) << r.out;
  EXPECT_TRUE(contains(r.out, "later.jsonl")) << r.out;
}

TEST_F(ImportE2E, TerminalPromptsReimportBeforePreview) {
  claudeSession("-p", "a", 1);
  claudeSession("-p", "b", 2);
  ASSERT_EQ(run({"run", "--platform", "claude-code", "--no-prompt", "--limit", "1"}).exitCode, 0);

  RunResult r = run({"run", "--platform", "claude-code"}, {}, true, "y\ny\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  size_t ask = r.err.find("1 session(s) were already imported for this account. Import them again? [y/N]: ");
  size_t preview = r.err.find("PLATFORM      AREA/PROJECT");
  size_t confirm = r.err.find("Confirm import? [y/N]: ");
  ASSERT_NE(ask, std::string::npos) << r.err;
  ASSERT_NE(preview, std::string::npos) << r.err;
  ASSERT_NE(confirm, std::string::npos) << r.err;
  EXPECT_LT(ask, preview);
  EXPECT_LT(preview, confirm);
  EXPECT_TRUE(contains(r.err, "PRIVACY NOTICE")) << r.err;
  EXPECT_TRUE(contains(r.out, "a.jsonl → flushed")) << r.out;
  EXPECT_TRUE(contains(r.out, "b.jsonl → flushed")) << r.out;

  // Declining uploads nothing; with nothing left the preview and question still come.
  RunResult no = run({"run", "--platform", "claude-code"}, {}, true, "n\nn\n");
  EXPECT_EQ(no.exitCode, 0);
  EXPECT_TRUE(contains(no.err, "No sessions found.")) << no.err;
  EXPECT_TRUE(contains(no.err, "Import cancelled. Run 'nuvcli import conversations run' again when ready.\n"))
      << no.err;
  EXPECT_EQ(conversations().asObject().size(), 2u);
}

TEST_F(ImportE2E, AsyncAndDeferredExtraction) {
  claudeSession("-p", "a", 1);
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt", "--async"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "a.jsonl → queued\n")) << r.out;
  Value convs = conversations();
  ASSERT_EQ(convs.asObject().size(), 1u) << r.out << r.err;
  const Value& conv = convs.asObject().begin()->second;
  EXPECT_EQ(num(conv.find("offlineBatches")), 1);
  EXPECT_EQ(num(conv.find("flushes")), 0);

  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","memoryStatus":"extraction_pending"}]})");
  RunResult pending = run({"run", "--platform", "claude-code", "--no-prompt", "--force"});
  ASSERT_EQ(pending.exitCode, 0) << pending.err;
  EXPECT_TRUE(contains(pending.out, "a.jsonl → extraction_pending\n")) << pending.out;
  EXPECT_TRUE(contains(pending.err, "  warning: [claude-code] ")) << pending.err;
  EXPECT_TRUE(contains(pending.err,
                       "upload landed but extraction was deferred upstream (extraction_pending); data is "
                       "safe on the server\n"))
      << pending.err;
}

TEST_F(ImportE2E, SessionBudgetOutlivesTheCommandTimeout) {
  claudeSession("-p", "slow", 1);
  // Each answer takes 1.5 s: past the 1 s command timeout, well inside the 5-minute floor.
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":1500}]})");
  RunResult r = run({"run", "--timeout", "1s", "--platform", "claude-code", "--no-prompt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "slow.jsonl → flushed\n")) << r.out;
}

// ---- Hermes ----

void writeHermesExport(const fs::path& p) {
  writeFile(
      p,
      R"({"id":"h1","ended_at":1746090000,"messages":[{"role":"user","content":"hello hermes"},{"role":"assistant","content":"hi"}]})"
      "\n"
      R"({"id":"h2","ended_at":null,"messages":[{"role":"user","content":"still open"}]})"
      "\n");
}

TEST_F(ImportE2E, HermesExportFailureSkipsInDefaultScopeAndFailsWhenNamed) {
  claudeSession("-p", "a", 1);
  writeFile(home_ / ".hermes/state.db", "");
  RunResult named = run({"scan", "hermes", "--format", "json"}, {{"FAKE_HERMES_MODE", "fail"}});
  EXPECT_EQ(named.exitCode, 5) << named.out << named.err;
  EXPECT_TRUE(contains(named.out + named.err,
                       "materialize failed on hermes: hermes sessions export failed: exit "
                       "status 3: export: database is locked"))
      << named.out << named.err;

  RunResult all = run({"scan", "--format", "json"}, {{"FAKE_HERMES_MODE", "fail"}});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_TRUE(contains(all.err, "hermes: skipped (hermes sessions export failed: exit status 3: ")) << all.err;
  EXPECT_TRUE(contains(all.out, "\"platform\": \"claude-code\"")) << all.out;
  EXPECT_TRUE(fs::is_empty(home_ / "tmp"));
}

TEST_F(ImportE2E, HermesExportUploadsEndedSessionsAndCleansUp) {
  writeFile(home_ / ".hermes/state.db", "");
  writeHermesExport(home_ / "hermes-export.jsonl");
  writeFile(home_ / ".hermes/nuvemo.env", "NUVEMO_AGENT_TOKEN=" + registerAgent("hermes") + "\n", 0600);
  RunResult scan = run({"scan", "hermes", "--detail", "--format", "text"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_TRUE(contains(scan.out, "hermes          ")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "  2025-05-01           2          0  ready\n")) << scan.out;
  EXPECT_TRUE(fs::is_empty(home_ / "tmp"));

  RunResult up = run({"run", "hermes", "--no-prompt"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_TRUE(contains(up.out, "  [hermes] ")) << up.out;
  EXPECT_TRUE(contains(up.out, " → flushed\n")) << up.out;
  Value convs = conversations();
  ASSERT_EQ(convs.asObject().count("import-hermes-h1"), 1u) << codec::writeJSON(convs);
  EXPECT_EQ(convs.asObject().size(), 1u);
  EXPECT_TRUE(fs::is_empty(home_ / "tmp"));

  // --until keeps only sessions that ended before the day.
  RunResult early = run({"scan", "hermes", "--until", "2025-05-01", "--format", "text"});
  EXPECT_EQ(early.exitCode, 0);
  EXPECT_TRUE(contains(early.err, "hermes: no ended sessions to import\n")) << early.err;
}

TEST_F(ImportE2E, HermesPathRootBypassesTheExport) {
  writeFile(home_ / "own/s.json", R"({"session_id":"mine","messages":[{"role":"user","content":"x"}]})");
  RunResult r = run({"scan", "--path", "hermes=" + (home_ / "own").string(), "hermes", "--format", "json"},
                    {{"FAKE_HERMES_MODE", "fail"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, (home_ / "own/s.json").string())) << r.out;
  EXPECT_FALSE(fs::exists(home_ / "hermes-calls.log"));
}

TEST_F(ImportE2E, HangingHermesEndsWithTheCommandTimeout) {
  writeFile(home_ / ".hermes/state.db", "");
  auto start = std::chrono::steady_clock::now();
  RunResult r = run({"scan", "hermes", "--timeout", "1s"}, {{"FAKE_HERMES_MODE", "hang"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(contains(r.out + r.err, "hermes sessions export failed")) << r.out << r.err;
  EXPECT_TRUE(fs::is_empty(home_ / "tmp"));
}

}  // namespace
}  // namespace nuvemo::testing
