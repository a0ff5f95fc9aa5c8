#include "sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace nuvemo::sys {
namespace {

namespace fs = std::filesystem;

TEST(PathTest, GoCompatibleHelpers) {
  struct Case {
    std::string in, clean, dir, base;
  } cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"a/b/../c/./d/", "a/c/d", "a/b/../c/./d", "d"},
      {"//x//y", "/x/y", "/x", "y"},
      {"/../a", "/a", "/..", "a"},
      {"../../a", "../../a", "../..", "a"},
      {"file.txt", "file.txt", ".", "file.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.clean) << c.in;
    EXPECT_EQ(baseName(c.in), c.base) << c.in;
  }
  EXPECT_EQ(dirName("/a/b/c"), "/a/b");
  EXPECT_EQ(dirName("a/b/"), "a/b");
  EXPECT_EQ(dirName("file"), ".");
  EXPECT_EQ(joinPath({"/tmp/x/", "nuvcli"}), "/tmp/x/nuvcli");
  EXPECT_EQ(joinPath({"", ".config", "nuvcli"}), ".config/nuvcli");
  EXPECT_EQ(joinPath({"a", "", "../b"}), "b");
  EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(FilesTest, StatReportsModeSizeAndNanosecondTimes) {
  testing::TempDir dir;
  std::string f = dir.str() + "/f";
  testing::writeFile(f, "12345", 0640);
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  auto fi = statPath(f);
  ASSERT_TRUE(fi);
  EXPECT_TRUE(fi->isRegular());
  EXPECT_EQ(fi->perm(), 0640u);
  EXPECT_EQ(fi->size, 5u);
  EXPECT_EQ(fi->mtimeNs, 1700000000LL * 1000000000 + 987654321);

  fs::create_symlink(f, dir.str() + "/link");
  EXPECT_TRUE(lstatPath(dir.str() + "/link")->isSymlink());
  EXPECT_TRUE(statPath(dir.str() + "/link")->isRegular());
  EXPECT_TRUE(exists(f));

  auto missing = statPath(dir.str() + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "stat " + dir.str() + "/nope: no such file or directory");
  EXPECT_TRUE(missing.error().is(base::kNotExist));
  auto unread = readFile(dir.str() + "/nope");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text(), "open " + dir.str() + "/nope: no such file or directory");
  EXPECT_EQ(readFile(f).value(), "12345");
}

TEST(FilesTest, MkdirAllCreatesParentsAndKeepsExistingModes) {
  testing::TempDir dir;
  std::string deep = dir.str() + "/a/b/c";
  ASSERT_TRUE(mkdirAll(deep, 0700));
  EXPECT_EQ(testing::fileMode(dir.str() + "/a"), 0700);
  EXPECT_EQ(testing::fileMode(deep), 0700);
  ::chmod(deep.c_str(), 0755);
  ASSERT_TRUE(mkdirAll(deep + "/", 0700));
  EXPECT_EQ(testing::fileMode(deep), 0755);

  testing::writeFile(dir.str() + "/file", "x");
  auto st = mkdirAll(dir.str() + "/file/sub", 0700);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "mkdir " + dir.str() + "/file: not a directory");
}

// Names in `dir` other than `keep`.
std::vector<std::string> strayEntries(const std::string& dir, std::initializer_list<std::string> keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
  }
  return out;
}

TEST(FilesTest, WriteFileFsyncReplacesWholeAndCleansUp) {
  testing::TempDir dir;
  std::string f = dir.str() + "/secret.json";
  // Another writer's temporary file is never touched.
  testing::writeFile(f + ".tmp", "someone else's", 0644);
  testing::writeFile(f, "old", 0644);
  ASSERT_TRUE(writeFileFsync(f, "new content", 0600));
  EXPECT_EQ(testing::readFile(f), "new content");
  EXPECT_EQ(testing::fileMode(f), 0600);
  EXPECT_EQ(testing::readFile(f + ".tmp"), "someone else's");
  EXPECT_EQ(strayEntries(dir.str(), {"secret.json", "secret.json.tmp"}), std::vector<std::string>{});

  // A directory in the way: the rename fails, the target and the directory stay clean.
  std::string blocked = dir.str() + "/blocked";
  fs::create_directories(blocked + "/inner");
  auto st = writeFileFsync(blocked, "x", 0600);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("rename " + blocked + ".tmp-")) << st.error().text();
  EXPECT_NE(st.error().text().find(" " + blocked + ": "), std::string::npos) << st.error().text();
  EXPECT_EQ(strayEntries(dir.str(), {"secret.json", "secret.json.tmp", "blocked"}), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(blocked + "/inner"));
}

TEST(FilesTest, ConcurrentWritersEachReplaceTheFileWhole) {
  testing::TempDir dir;
  std::string f = dir.str() + "/state.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> contents;
  for (int w = 0; w < kWriters; ++w) contents.push_back(std::string(20000 + w * 1000, static_cast<char>('a' + w)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        if (!writeFileFsync(f, contents[static_cast<size_t>(w)], 0600)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final = testing::readFile(f);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end()) << "torn file of " << final.size();
  EXPECT_EQ(strayEntries(dir.str(), {"state.json"}), std::vector<std::string>{});
}

TEST(FilesTest, ReadFileTakesOnlyRegularFilesWithinTheCap) {
  testing::TempDir dir;
  std::string fifo = dir.str() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.str() + "/zero");
  fs::create_directories(dir.str() + "/folder");
  testing::writeFile(dir.str() + "/big", std::string(kMaxSmallFileBytes + 1, 'x'));
  testing::writeFile(dir.str() + "/fits", std::string(kMaxSmallFileBytes, 'x'));
  struct Case {
    std::string name;
    std::string error;  // empty: read succeeds
  } cases[] = {
      {"fifo", "read " + dir.str() + "/fifo: not a regular file"},
      {"zero", "read " + dir.str() + "/zero: not a regular file"},
      {"folder", "read " + dir.str() + "/folder: not a regular file"},
      {"big", "read " + dir.str() + "/big: larger than 1 MiB"},
      {"fits", ""},
      {"missing", "open " + dir.str() + "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = readFile(dir.str() + "/" + c.name, kMaxSmallFileBytes);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->size(), kMaxSmallFileBytes);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  EXPECT_TRUE(readFile(dir.str() + "/missing").error().is(base::kNotExist));
  EXPECT_EQ(readFile(dir.str() + "/big")->size(), kMaxSmallFileBytes + 1) << "the settings cap is larger";
}

TEST(FilesTest, WriteFileViaTempUsesAFreshNameAndTheGivenMode) {
  testing::TempDir dir;
  std::string f = dir.str() + "/marks.json";
  ASSERT_TRUE(writeFileViaTemp(f, "marks.tmp-", "{}", 0640));
  EXPECT_EQ(testing::readFile(f), "{}");
  EXPECT_EQ(testing::fileMode(f), 0640);
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace nuvemo::sys
