#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"
#include "sys/lock_file.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::sys {
namespace {

TEST(LockFileTest, ExclusiveUntilReleased) {
  testing::TempDir dir;
  std::string path = dir.str() + "/x.lock";
  {
    LockFile first(path);
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(first.held());
    EXPECT_EQ(testing::fileMode(path), 0600);

    LockFile second(path);
    auto [ctx, cancel] = base::Context::background().withTimeout(std::chrono::milliseconds(50));
    auto st = second.acquire(ctx);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(base::kDeadlineExceeded));
    EXPECT_FALSE(second.held());
    first.release();
    ASSERT_TRUE(second.acquire(base::Context::background()));
  }
  // Released on destruction; the lock file stays.
  LockFile again(path);
  auto [ctx, cancel] = base::Context::background().withTimeout(std::chrono::milliseconds(50));
  EXPECT_TRUE(again.acquire(ctx));
  EXPECT_TRUE(std::filesystem::exists(path));

  LockFile bad(dir.str() + "/missing/dir/x.lock");
  auto st = bad.acquire();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + dir.str() + "/missing/dir/x.lock: no such file or directory");
}

TEST(LookPathTest, SearchRulesAndErrors) {
  testing::TempDir dir;
  std::string bin = dir.str() + "/bin";
  testing::writeFile(bin + "/tool", "#!/bin/sh\n", 0755);
  testing::writeFile(bin + "/plain", "data", 0644);
  std::filesystem::create_directories(bin + "/adir");

  EXPECT_EQ(lookPathIn("tool", "/nonexistent:" + bin).value(), bin + "/tool");
  EXPECT_EQ(lookPathIn(bin + "/tool", "").value(), bin + "/tool");

  struct Case {
    std::string name, path, want;
  } cases[] = {
      {"plain", bin, "exec: \"plain\": executable file not found in $PATH"},
      {"missing", bin, "exec: \"missing\": executable file not found in $PATH"},
      {"tool", "", "exec: \"tool\": executable file not found in $PATH"},
      {bin + "/plain", "", "exec: \"" + bin + "/plain\": permission denied"},
      {bin + "/adir", "", "exec: \"" + bin + "/adir\": is a directory"},
      {bin + "/nope", "", "exec: \"" + bin + "/nope\": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = lookPathIn(c.name, c.path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_TRUE(lookPathIn("missing", bin).error().is(kExecNotFound));

  // A match through a relative PATH element is refused.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto rel = lookPathIn("tool", "bin");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().text(), "exec: \"tool\": cannot run executable found relative to current directory");
}

TEST(HomeDirTest, FromHomeElseThePasswordDatabase) {
  testing::ScopedEnv env;
  env.set("HOME", "/some/home");
  EXPECT_EQ(homeDir().value(), "/some/home");
  env.set("HOME", "");
  auto fallback = homeDir();
  ASSERT_TRUE(fallback) << fallback.error().text();
  EXPECT_FALSE(fallback->empty());
}

TEST(EnvListTest, SetAndGet) {
  std::vector<std::string> env{"A=1", "PATH=/bin", "A=2"};
  EXPECT_EQ(getEnv(env, "A"), "2");  // the last entry wins, as for the child
  EXPECT_EQ(getEnv(env, "PAT"), std::nullopt);
  setEnv(env, "PATH", "/usr/bin");
  setEnv(env, "NEW", "x=y");
  EXPECT_EQ(getEnv(env, "PATH"), "/usr/bin");
  EXPECT_EQ(getEnv(env, "NEW"), "x=y");
  setEnv(env, "A", "3");  // every earlier entry of the name is replaced
  EXPECT_EQ(getEnv(env, "A"), "3");
  EXPECT_FALSE(currentEnviron().empty());
}

}  // namespace
}  // namespace nuvemo::sys
