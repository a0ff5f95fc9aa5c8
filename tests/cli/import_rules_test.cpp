#include <gtest/gtest.h>

#include <sstream>

#include "cli/import_prepare.h"
#include "cli/import_run.h"
#include "output/cli_error.h"

namespace nuvemo::cli {
namespace {

using importer::Item;
using std::chrono::minutes;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

TEST(ImportRulesTest, Guard) {
  const std::string ci =
      "--no-prompt requires an explicit platform scope (e.g. --platform claude-code) to prevent accidental bulk "
      "import in CI";
  const std::string nontty =
      "non-interactive session detected; use --no-prompt with an explicit platform scope (e.g. --platform "
      "claude-code) to run without a TTY";
  struct Case {
    RunGuardInput in;
    std::string want;  // empty: may proceed
  };
  const std::vector<Case> cases = {
      {{false, false, {}, true}, ""},
      {{true, false, {}, false}, ""},
      {{false, true, {"codex"}, false}, ""},
      {{false, true, {}, false}, ci},
      {{false, false, {"codex"}, false}, nontty},
  };
  for (const auto& c : cases) {
    auto st = runConversationsGuard(c.in);
    if (c.want.empty()) {
      EXPECT_TRUE(st);
      continue;
    }
    ASSERT_FALSE(st);
    const auto* ce = st.error().as<output::CLIError>();
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->type, "invalid_args");
    EXPECT_EQ(ce->message, c.want);
  }
}

Item at(std::string path) {
  Item it;
  it.Platform = "claude-code";
  it.Path = std::move(path);
  return it;
}

TEST(ImportRulesTest, Excludes) {
  std::vector<Item> items{at("/p/a/s.jsonl"), at("/p/b/s.jsonl"), at("/p/c/u.jsonl")};
  Strings dropped{"/p/live/active.jsonl"};
  struct Case {
    std::string name;
    Strings values;
    Strings kept, excluded, unmatched, ambiguous;
  };
  const std::vector<Case> cases = {
      {"none", {}, {"/p/a/s.jsonl", "/p/b/s.jsonl", "/p/c/u.jsonl"}, {}, {}, {}},
      {"shared file name", {"s.jsonl"}, {"/p/a/s.jsonl", "/p/b/s.jsonl", "/p/c/u.jsonl"}, {}, {}, {"s.jsonl"}},
      {"full path", {" /p/b/s.jsonl "}, {"/p/a/s.jsonl", "/p/c/u.jsonl"}, {"/p/b/s.jsonl"}, {}, {}},
      {"unique name", {"u.jsonl"}, {"/p/a/s.jsonl", "/p/b/s.jsonl"}, {"/p/c/u.jsonl"}, {}, {}},
      {"dropped session",
       {"active.jsonl"},
       {"/p/a/s.jsonl", "/p/b/s.jsonl", "/p/c/u.jsonl"},
       {"/p/live/active.jsonl"},
       {},
       {}},
      {"unmatched and blank",
       {"nope.jsonl", "  "},
       {"/p/a/s.jsonl", "/p/b/s.jsonl", "/p/c/u.jsonl"},
       {},
       {"nope.jsonl", ""},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExcludeResult r = applyExcludePaths(items, dropped, c.values);
    Strings kept;
    for (const auto& it : r.kept) kept.push_back(it.Path);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(r.excluded, c.excluded);
    EXPECT_EQ(r.unmatched, c.unmatched);
    EXPECT_EQ(r.ambiguous, c.ambiguous);
  }
}

TEST(ImportRulesTest, SubmittedPlanAnswersAndBudget) {
  EXPECT_EQ(planForSubmitted(2, true, false, true), SubmittedPlan::Reimport);
  EXPECT_EQ(planForSubmitted(0, false, true, false), SubmittedPlan::Skip);
  EXPECT_EQ(planForSubmitted(2, false, false, false), SubmittedPlan::Skip);
  EXPECT_EQ(planForSubmitted(2, false, true, true), SubmittedPlan::Skip);
  EXPECT_EQ(planForSubmitted(2, false, true, false), SubmittedPlan::Ask);

  for (auto [text, want] : std::vector<std::pair<std::string, bool>>{{"y\n", true},
                                                                     {" YES \n", true},
                                                                     {"Yes", true},
                                                                     {"n\n", false},
                                                                     {"yep\n", false},
                                                                     {"", false},
                                                                     {"\n", false}}) {
    std::istringstream in(text);
    EXPECT_EQ(readYes(in), want) << text;
  }

  EXPECT_EQ(effectiveSessionTimeout(seconds(30)), minutes(5));
  EXPECT_EQ(effectiveSessionTimeout(minutes(10)), minutes(10));
  EXPECT_EQ(effectiveSessionTimeout(seconds(0)), seconds(0));
  EXPECT_EQ(effectiveSessionTimeout(seconds(-1)), seconds(0));
}

TEST(ImportRulesTest, PathRoots) {
  std::ostringstream err;
  auto roots = parsePathRoots({" codex = /a ", "codex=/b", "hermes=", "nothing", "x=y=z"}, err);
  EXPECT_EQ(roots["codex"], (Strings{"/a", "/b"}));
  EXPECT_EQ(roots["x"], (Strings{"y=z"}));
  EXPECT_EQ(roots.size(), 2u);
  EXPECT_EQ(err.str(),
            "--path \"hermes=\": expected format platform=path, ignoring\n"
            "--path \"nothing\": expected format platform=path, ignoring\n");
}

}  // namespace
}  // namespace nuvemo::cli
