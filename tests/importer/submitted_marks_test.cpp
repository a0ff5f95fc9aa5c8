#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "importer/state.h"
#include "importer/submitted_marks.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

const std::string kScope = StateScope("https://api.example", "acct-1");
const std::string kOther = StateScope("https://api.example", "acct-2");

std::string entry(const std::string& key, const std::string& status) {
  return "\"" + key + "\":{\"status\":\"" + status + "\"}";
}

// Marking while the file streams by gives the statuses and messages of loading the whole
// state and asking it about each item, for files this program writes and for others.
TEST(SubmittedMarksTest, AgreesWithTheLoadedState) {
  const std::vector<Item> scanned = {
      {.Platform = kClaudeCode, .Path = "/p/a"}, {.Platform = kClaudeDesktop, .Path = "/p/b"},
      {.Platform = kCodex, .Path = "/p/c"},      {.Platform = kCodex, .Path = "/p/d"},
      {.Platform = kCodex, .Path = "/p/e"},      {.Platform = kCodex, .Path = "/p/with:colon"},
      {.Platform = kCodex, .Path = "/p/f"},      {.Platform = kCodex, .Path = "/p/f"},
      {.Platform = kCodex, .Path = "/p/none"},   {.Platform = kCodex, .Path = "/p/a"},
  };
  // In the writer's order: scoped keys (hex first) and unscoped ones by byte value.
  const std::string sorted =
      "{\"entries\":{" + entry(kOther + "|codex:/p/e", "submitted") + "," +
      entry(kScope + "|claude-code:/p/a", "submitted") + "," + entry(kScope + "|codex:/p/c", "failed") + "," +
      entry(kScope + "|codex:/p/f", "submitted") + "," + entry(kScope + "|codex:/p/with:colon", "submitted") + "," +
      entry("claude-code:/p/b", "submitted") + "," + entry("codex:/p/c", "submitted") + "," +
      entry("codex:/p/d", "failed") + "}}";
  const std::string shuffled = "{\"entries\":{" + entry("codex:/p/c", "submitted") + "," +
                               entry(kScope + "|codex:/p/c", "failed") + "," + entry("claude-code:/p/b", "submitted") +
                               "," + entry(kScope + "|claude-code:/p/a", "submitted") + "}}";
  const std::string texts[] = {sorted,
                               shuffled,
                               "{not json",
                               "",
                               "{\"entries\":{\"codex:/p/d\":{\"status\":\"submitted\"}}}",
                               "{\"entries\":{" + entry(kScope + "|codex:/p/f", "submitted") + "},\"other\":1}"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    testing::TempDir a, b;
    std::string pathA = (a / "state.json").string(), pathB = (b / "state.json").string();
    if (!text.empty()) {
      testing::writeFile(pathA, text);
      testing::writeFile(pathB, text);
    }
    std::vector<Item> marked = scanned, want = scanned;
    std::ostringstream errA, errB;
    markSubmittedItems(errA, pathA, kScope, marked);
    if (auto st = loadIdempotencyState(errB, pathB, kScope)) {
      for (auto& it : want) {
        if (st->ShouldSkip(ItemStateKey(it))) it.Status = kStatusSubmitted;
      }
    }
    EXPECT_EQ(marked, want);
    EXPECT_EQ(errA.str(), base::replaceAll(errB.str(), b.str(), a.str()));
    EXPECT_EQ(fs::exists(pathA), fs::exists(pathB));
  }
  // The first file marks what it should, so the agreement above is not an empty one.
  testing::TempDir dir;
  testing::writeFile(dir / "state.json", sorted);
  std::vector<Item> items = scanned;
  std::ostringstream err;
  markSubmittedItems(err, (dir / "state.json").string(), kScope, items);
  std::vector<std::string> statuses;
  for (const auto& it : items) statuses.push_back(it.Status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"submitted", "submitted", "", "", "", "submitted", "submitted",
                                                "submitted", "", ""}));
  EXPECT_NE(err.str().find("adopted 3 import-state entries"), std::string::npos) << err.str();

  // A state path that cannot be read as a file: the same warning, nothing marked.
  fs::create_directories(dir / "adir");
  items = scanned;
  std::ostringstream dirErr;
  markSubmittedItems(dirErr, (dir / "adir").string(), kScope, items);
  EXPECT_EQ(items, scanned);
  EXPECT_EQ(dirErr.str().rfind("warning: failed to load import state (", 0), 0u) << dirErr.str();
}

}  // namespace
}  // namespace nuvemo::importer
