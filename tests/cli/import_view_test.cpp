/*
 * Builds scan items by hand, passes them through buildScanView, and compares the resulting text or
 * JSON with exact expected strings, so a changed space, key order or blank line fails a test. The
 * scan report supplies the not-found, warning and skipped sections, while the items supply the
 * table rows, groups and summary counts. The area and summary functions are also called directly,
 * to pin their rules apart from the layout.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/import_view.h"
#include "codec/json.h"

namespace nuvemo::cli {
namespace {

using importer::Item;

// Size is derived as 100 bytes per message, so an item with 4 messages has 400 bytes and the size
// totals below can be worked out from message counts. Tool calls are not set here; a test that
// needs them sets them on the result.
Item item(std::string platform, std::string path, std::string started, std::string updated, int64_t msgs,
          std::string status = "", std::string owner = "") {
  Item it;
  it.Platform = std::move(platform);
  it.Path = std::move(path);
  it.StartedAt = std::move(started);
  it.UpdatedAt = std::move(updated);
  it.MessageCount = msgs;
  it.SizeBytes = msgs * 100;
  it.Status = std::move(status);
  it.OwnerPlatform = std::move(owner);
  return it;
}

// The dates cover each fallback: the first item has both and shows its start, the codex one has
// only an update time and shows that, and the markdown one has neither and shows a blank. The two
// claude-code items share a project folder and so form one group, with only the second already
// submitted.
std::vector<Item> sample() {
  return {
      item("claude-code", "/h/.claude/projects/-Users-me-work-app/s1.jsonl", "2025-05-01T10:00:00Z",
           "2025-06-01T00:00:00Z", 4),
      item("codex", "/h/.codex/sessions/r.jsonl", "", "2025-04-02T08:00:00Z", 2),
      item("claude-code", "/h/.claude/projects/-Users-me-work-app/s2.jsonl", "2025-05-03T10:00:00Z", "", 6,
           "submitted"),
      item("markdown", "/x/Memory/n.md", "", "", 1),
  };
}

// Closes each full scan output expected below, including the one with no sessions.
const std::string kNotice =
    "╔══════════════════════════════════════════════════════════════════════════╗\n"
    "║  PRIVACY NOTICE (隐私提示)                                               ║\n"
    "║  Local sessions and documents may contain secrets, PII, or confidential  ║\n"
    "║  data. Uploading is irreversible. Automatic redaction runs but is NOT a   ║\n"
    "║  guarantee. Review the file list above carefully before confirming.       ║\n"
    "║  Run 'nuvcli import conversations run' when you are ready.               ║\n"
    "╚══════════════════════════════════════════════════════════════════════════╝\n";

TEST(ImportViewTest, GroupTableLayout) {
  importer::ScanReport report;
  report.NotFound["tansy"] = "directory not found for tansy";
  report.DriftWarnings = {"platform codex: drift"};
  report.SkippedActive = {"/a/live.jsonl"};
  report.SkippedHooked = {"/a/hooked.jsonl"};
  // The second entry has no reason, which the text output replaces with "unsupported".
  report.SkippedUnsupported = {{"/a/bad.jsonl", "no parseable messages"}, {"/a/odd.jsonl", ""}};
  std::ostringstream out;
  renderConversationScan(out, buildScanView(report, sample()), false);
  const std::string dash(92, '-');
  // The claude-code row merges two sessions: 4 + 6 = 10 messages, dated from the earlier start to
  // the later one. A group with a single date prints it once, without the arrow. The total is 10 +
  // 2 + 1 = 13 messages, and the submitted session is the one counted as imported.
  EXPECT_EQ(out.str(),
            "PLATFORM      AREA/PROJECT                                 SESS  MESSAGES  DATE RANGE\n" + dash + "\n" +
                "claude-code   ~/work/app                                      2        10  2025-05-01→2025-05-03\n"
                "codex         (all sessions)                                  1         2  2025-04-02\n"
                "markdown      ?:memory/notes                                  1         1  \n" +
                dash + "\n" +
                "TOTAL: 3 groups · 4 sessions · 13 messages (3 new · 1 imported)\n"
                "(run with --detail to list every session; --format json for machine detail)\n\n"
                "Not found:\n  [tansy] directory not found for tansy\n\n"
                "  WARNING: platform codex: drift\n\n"
                "  skipped (active session, still being written): /a/live.jsonl\n\n"
                "  skipped (hook-owned (live plugin already captures it)): /a/hooked.jsonl\n\n"
                "  skipped (no parseable messages): /a/bad.jsonl\n"
                "  skipped (unsupported): /a/odd.jsonl\n\n\n" +
                kNotice);
}

TEST(ImportViewTest, DetailTableAndLongValues) {
  // At 82 characters this is wider than the path column, so the table drops the front and keeps
  // the file name end behind three dots.
  std::string longPath = "/very/long/" + std::string(60, 'd') + "/file.jsonl";
  Item codex = item("codex", "/h/.codex/sessions/r.jsonl", "", "2025-04-02T08:00:00Z", 2);
  codex.ToolCallCount = 3;
  std::vector<Item> items{codex, item("claude-code", longPath, "2025-05-03T10:00:00Z", "", 6, "submitted")};
  std::ostringstream out;
  renderConversationScan(out, buildScanView({}, items), true);
  // An empty status prints as "ready", while "submitted" is printed as it stands. The detail table
  // has no total line.
  EXPECT_EQ(out.str(),
            "PLATFORM        PATH                                                     DATE          MESSAGES  "
            "TOOLCALLS  STATUS\n" +
                std::string(115, '-') + "\n" +
                "codex           /h/.codex/sessions/r.jsonl                               2025-04-02           2       "
                "   3  ready\n"
                "claude-code     ...ddddddddddddddddddddddddddddddddddddddddd/file.jsonl  2025-05-03           6       "
                "   0  submitted\n"
                "\n\n" +
                kNotice);

  // A long area keeps its last 41 bytes behind an ellipsis; widths count characters.
  std::ostringstream groups;
  renderScanGroupTable(
      groups, buildScanView({}, {item("claude-code", "/p/projects/-" + std::string(50, 'a') + "/s", "", "", 0)}));
  // The leading newline ties the match to the start of a row, and the two spaces before the last
  // newline are the gap before an empty date.
  EXPECT_NE(groups.str().find("\nclaude-code   …" + std::string(41, 'a') + "      1         0  \n"), std::string::npos)
      << groups.str();

  std::ostringstream empty;
  // With no items there is no header, rule or total, but the notice is still printed.
  renderConversationScan(empty, buildScanView({}, {}), false);
  EXPECT_EQ(empty.str(), "No sessions found.\n\n\n" + kNotice);
}

TEST(ImportViewTest, Areas) {
  struct Case {
    Item it;
    std::string want;
  };
  // A project folder name has its dashes turned into slashes and its home prefix shortened, so
  // "-Users-me-work-app" gives "~/work/app". A dash in the real name cannot be told apart:
  // "my-proj" reads as "my/proj". A file directly under projects is "(root)", and an empty folder
  // segment is passed over for a later projects match. Markdown files are labelled by owner, with
  // the memories folder matched in any case.
  const std::vector<Case> cases = {
      {item("claude-code", "/h/.claude/projects/-Users-me-work-app/s.jsonl", "", "", 0), "~/work/app"},
      {item("claude-desktop", "/h/projects/-home-bob-my-proj/x/s.jsonl", "", "", 0), "~/my/proj"},
      {item("claude-code", "/h/projects/-srv-data/s.jsonl", "", "", 0), "/srv/data"},
      {item("claude-code", "/h/projects/s.jsonl", "", "", 0), "(root)"},
      {item("claude-code", "/h/projects//projects/p/s.jsonl", "", "", 0), "p"},
      {item("markdown", "/h/.codex/MEMORIES/a.md", "", "", 0, "", "codex"), "codex:memory/notes"},
      {item("markdown", "/h/.hermes/SOUL.md", "", "", 0, "", "hermes"), "hermes:persona"},
      {item("hermes", "/t/x.json", "", "", 0), "(all sessions)"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanGroupArea(c.it), c.want) << c.it.Path;
}

TEST(ImportViewTest, JsonKeys) {
  importer::ScanReport report;
  report.SkippedUnsupported = {{"/a/bad.jsonl", ""}};
  std::vector<Item> items = sample();
  items.resize(2);
  // Only the first two sample items remain, both new, giving 4 + 2 = 6 messages and 600 bytes.
  // Status and reason are left out when empty, unlike the text output, which fills in a word for
  // them.
  EXPECT_EQ(
      codec::writeJSON(toValue(buildScanView(report, items))),
      R"J({"items":[{"platform":"claude-code","path":"/h/.claude/projects/-Users-me-work-app/s1.jsonl",)J"
      R"J("date":"2025-05-01","messages":4,"toolCalls":0,"sizeBytes":400},)J"
      R"J({"platform":"codex","path":"/h/.codex/sessions/r.jsonl","date":"2025-04-02","messages":2,"toolCalls":0,"sizeBytes":200}],)J"
      R"J("summary":{"new":2,"alreadySubmitted":0,"unsupported":0,"newMessages":6,"alreadySubmittedMessages":0,)J"
      R"J("newSizeBytes":600,"largestNewSessionMessages":4,"largestNewSessionSizeBytes":400},)J"
      R"J("groups":[{"platform":"claude-code","area":"~/work/app","sessions":1,"messages":4,"dateFrom":"2025-05-01","dateTo":"2025-05-01"},)J"
      R"J({"platform":"codex","area":"(all sessions)","sessions":1,"messages":2,"dateFrom":"2025-04-02","dateTo":"2025-04-02"}],)J"
      R"J("skippedUnsupported":[{"path":"/a/bad.jsonl"}]})J");
  // Without data, "items" stays as an empty array and the summary keeps its zeros, but "groups"
  // and "skippedUnsupported" disappear.
  EXPECT_EQ(
      codec::writeJSON(toValue(buildScanView({}, {}))),
      R"J({"items":[],"summary":{"new":0,"alreadySubmitted":0,"unsupported":0,"newMessages":0,)J"
      R"J("alreadySubmittedMessages":0,"newSizeBytes":0,"largestNewSessionMessages":0,"largestNewSessionSizeBytes":0}})J");
}

TEST(ImportViewTest, SummaryCountsEachStatus) {
  std::vector<Item> items = sample();
  // Nine messages is more than any new session has, so this item would show up in the totals or
  // the largest session if unsupported items leaked into them.
  items.push_back(item("codex", "/u", "", "", 9, "unsupported"));
  ScanSummaryView s = summarizeScanItems(items);
  EXPECT_EQ(s.newCount, 3);
  EXPECT_EQ(s.alreadySubmitted, 1);
  EXPECT_EQ(s.alreadySubmittedMessages, 6);
  EXPECT_EQ(s.unsupported, 1);
  // New items hold 4 + 2 + 1 = 7 messages; the submitted 6 and unsupported 9 stay out.
  EXPECT_EQ(s.newMessages, 7);
  EXPECT_EQ(s.newSizeBytes, 700);
  EXPECT_EQ(s.largestNewSessionMessages, 4);
  EXPECT_EQ(s.largestNewSessionSizeBytes, 400);
}

}  // namespace
}  // namespace nuvemo::cli
