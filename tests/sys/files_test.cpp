#include "sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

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

TEST(FilesTest, WriteFileFsyncReplacesWholeAndCleansUp) {
  testing::TempDir dir;
  std::string f = dir.str() + "/secret.json";
  testing::writeFile(f + ".tmp", "stale", 0644);
  testing::writeFile(f, "old", 0600);
  ASSERT_TRUE(writeFileFsync(f, "new content", 0600));
  EXPECT_EQ(testing::readFile(f), "new content");
  EXPECT_EQ(testing::fileMode(f), 0600);
  EXPECT_FALSE(fs::exists(f + ".tmp"));

  // A directory in the way: the rename fails, the target and the directory stay clean.
  std::string blocked = dir.str() + "/blocked";
  fs::create_directories(blocked + "/inner");
  auto st = writeFileFsync(blocked, "x", 0600);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("rename " + blocked + ".tmp " + blocked + ": ")) << st.error().text();
  EXPECT_FALSE(fs::exists(blocked + ".tmp"));
  EXPECT_TRUE(fs::is_directory(blocked + "/inner"));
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
