#include "core/install_marks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/test_env.h"

namespace nuvemo::core {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(int64_t unixSeconds) { return system_clock::time_point(std::chrono::seconds(unixSeconds)); }

struct Marks {
  testing::TempDir dir;
  std::string data = dir.str() + "/data";
  std::string scope = "acct-x";
  std::string file() const { return InstallMarksPath(data, scope); }
  InstallIntervals load() const { return LoadInstallIntervals(data, scope); }
};

TEST(InstallMarksTest, RecordCloseAndTheFileLayout) {
  Marks m;
  EXPECT_EQ(m.file(), m.data + "/plugin_install_marks.acct-x.json");
  // 2026-08-28T04:07:29.700Z: sub-second parts are cut, the zone is UTC.
  auto t1 = at(1787890049) + std::chrono::milliseconds(700);
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "codex", t1));
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "codex", at(1787890100)));  // still open: kept
  EXPECT_EQ(m.load()["codex"], (std::vector<InstallInterval>{{"2026-08-28T04:07:29Z", ""}}));

  ASSERT_TRUE(CloseInstallMark(m.data, m.scope, "codex", "2026-08-29T10:00:00.123+02:00"));
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "codex", at(1787990049)));
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "hermes", at(0)));
  EXPECT_EQ(testing::readFile(m.file()),
            R"({"codex":[{"from":"2026-08-28T04:07:29Z","to":"2026-08-29T10:00:00.123+02:00"},)"
            R"({"from":"2026-08-29T07:54:09Z"}],"hermes":[{"from":"1970-01-01T00:00:00Z"}]})");
  EXPECT_EQ(testing::fileMode(m.file()), 0600);
  EXPECT_EQ(testing::fileMode(m.file() + ".lock"), 0600);
  EXPECT_EQ(testing::fileMode(m.data), 0755);
}

TEST(InstallMarksTest, CloseWithoutTimeDropsTheOpenSpan) {
  Marks m;
  ASSERT_TRUE(CloseInstallMark(m.data, m.scope, "codex", ""));  // nothing to close
  EXPECT_FALSE(testing::fileMode(m.file()) >= 0);
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "codex", at(100)));
  ASSERT_TRUE(CloseInstallMark(m.data, m.scope, "codex", ""));
  EXPECT_EQ(testing::readFile(m.file()), R"({"codex":[]})");
  EXPECT_TRUE(m.load().at("codex").empty());
  ASSERT_TRUE(CloseInstallMark(m.data, m.scope, "codex", "later"));  // no open span: unchanged
  EXPECT_EQ(testing::readFile(m.file()), R"({"codex":[]})");
}

TEST(InstallMarksTest, LegacyStringValues) {
  Marks m;
  testing::writeFile(m.file(), R"({"codex":"2026-01-01T00:00:00Z","cursor":"","devin":5,"kimicode":[1],)"
                               R"("tansy":[{"from":"2026-02-02T00:00:00Z","to":null}]})");
  auto loaded = m.load();
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["codex"], (std::vector<InstallInterval>{{"2026-01-01T00:00:00Z", ""}}));
  EXPECT_EQ(loaded["tansy"], (std::vector<InstallInterval>{{"2026-02-02T00:00:00Z", ""}}));

  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "codex", at(1787890049)));
  EXPECT_EQ(m.load()["codex"], (std::vector<InstallInterval>{{"2026-01-01T00:00:00Z", ""}}));
  ASSERT_TRUE(CloseInstallMark(m.data, m.scope, "codex", "2026-03-03T00:00:00Z"));
  EXPECT_EQ(testing::readFile(m.file()), R"({"codex":[{"from":"2026-01-01T00:00:00Z","to":"2026-03-03T00:00:00Z"}],)"
                                         R"("tansy":[{"from":"2026-02-02T00:00:00Z"}]})");
}

TEST(InstallMarksTest, InvalidFileLoadsEmptyAndIsReplaced) {
  Marks m;
  for (std::string bad : {"{not json", "[1,2]", "\"x\""}) {
    testing::writeFile(m.file(), bad);
    EXPECT_TRUE(m.load().empty()) << bad;
  }
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "openclaw", at(60)));
  EXPECT_EQ(testing::readFile(m.file()), R"({"openclaw":[{"from":"1970-01-01T00:01:00Z"}]})");
}

TEST(InstallMarksTest, EmptyScopeOrPlatformDoesNothing) {
  Marks m;
  ASSERT_TRUE(RecordInstallMark(m.data, "", "codex", at(1)));
  ASSERT_TRUE(CloseInstallMark(m.data, "", "codex", "x"));
  ASSERT_TRUE(RecordInstallMark(m.data, m.scope, "", at(1)));
  EXPECT_TRUE(LoadInstallIntervals(m.data, "").empty());
  EXPECT_EQ(testing::fileMode(m.data), -1);  // not even the directory or a lock file
}

TEST(InstallMarksTest, FailedSaveReportsAndLeavesNoTemporaryFile) {
  Marks m;
  std::filesystem::create_directories(m.file() + "/blocker");  // the rename cannot replace a directory
  auto st = RecordInstallMark(m.data, m.scope, "codex", at(1));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("rename " + m.data + "/plugin_install_marks.tmp-")) << st.error().text();
  for (const auto& entry : std::filesystem::directory_iterator(m.data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("plugin_install_marks.tmp-")) << entry.path();
  }
}

TEST(InstallMarksTest, TwoProcessesRecordingAtOnceLoseNothing) {
  Marks m;
  constexpr int kEach = 25;
  auto writer = [&](const std::string& prefix) {
    testing::RunOptions opts;
    opts.env = testing::sandboxEnv(m.dir.str());
    return testing::runProcess({testing::marksWriterPath(), m.data, m.scope, prefix, std::to_string(kEach)}, opts);
  };
  auto a = std::async(std::launch::async, writer, "a");
  auto b = std::async(std::launch::async, writer, "b");
  auto ra = a.get(), rb = b.get();
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  auto loaded = m.load();
  EXPECT_EQ(loaded.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(loaded["a" + std::to_string(i)].size(), 1u);
    EXPECT_EQ(loaded["b" + std::to_string(i)].size(), 1u);
  }
}

}  // namespace
}  // namespace nuvemo::core
