#include "credential/file_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/test_env.h"
#include "sys/lock_file.h"

namespace nuvemo::credential {
namespace {

const Key kAPIKey{kNamespace, kAPIKeyName};
const Key kAgentToken{kNamespace, kAgentTokenName};

struct Store {
  testing::TempDir dir;
  std::string data = dir.str() + "/data";
  std::string path = data + "/credentials.json";
  std::shared_ptr<FileProvider> p = NewFile(path);
  base::Context ctx = base::Context::background();
};

TEST(FileProviderTest, SetGetAndTheFileLayout) {
  Store s;
  EXPECT_EQ(s.p->Name(), "file");
  EXPECT_EQ(s.p->Path(), s.path);
  EXPECT_TRUE(s.p->Get(s.ctx, kAPIKey).error().is(ErrNotFound));  // no file yet
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_<a&b>"));
  ASSERT_TRUE(s.p->Set(s.ctx, {"ignored-namespace", "agent-token"}, "nvt_1"));
  EXPECT_EQ(testing::readFile(s.path),
            "{\n  \"agent-token\": \"nvt_1\",\n  \"api-key\": \"nvk_\\u003ca\\u0026b\\u003e\"\n}");
  EXPECT_EQ(testing::fileMode(s.path), 0600);
  EXPECT_EQ(testing::fileMode(s.data), 0700);
  EXPECT_EQ(testing::fileMode(s.path + ".lock"), 0600);
  EXPECT_FALSE(std::filesystem::exists(s.path + ".tmp"));
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_<a&b>");
  EXPECT_EQ(NewFileFromPaths(core::Paths{"", s.data, ""})->Get(s.ctx, kAgentToken).value(), "nvt_1");

  ASSERT_TRUE(s.p->Set(s.ctx, kAgentToken, ""));  // an empty value reads as absent
  EXPECT_TRUE(s.p->Get(s.ctx, kAgentToken).error().is(ErrNotFound));
}

TEST(FileProviderTest, OverWideFileModeBlocksReadsButNotWrites) {
  Store s;
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_x"));
  ::chmod(s.path.c_str(), 0644);
  auto got = s.p->Get(s.ctx, kAPIKey);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "credentials file " + s.path + " has over-wide mode 0644; run `chmod 600 " + s.path + "` to fix");
  ASSERT_TRUE(s.p->Set(s.ctx, kAgentToken, "nvt_y"));
  EXPECT_EQ(testing::fileMode(s.path), 0600);
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_x");
}

TEST(FileProviderTest, OverWideDirectoryIsTightened) {
  Store s;
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_x"));
  ::chmod(s.data.c_str(), 0755);
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_x");
  EXPECT_EQ(testing::fileMode(s.data), 0700);
}

TEST(FileProviderTest, EmptyAndCorruptFiles) {
  Store s;
  testing::writeFile(s.path, "", 0600);
  ::chmod(s.data.c_str(), 0700);
  EXPECT_TRUE(s.p->Get(s.ctx, kAPIKey).error().is(ErrNotFound));
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_x"));  // an empty file is an empty map
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_x");

  const std::string prefix = "credentials file " + s.path + " is corrupted: ";
  struct Case {
    std::string content, wantSuffix;
  } cases[] = {
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]string"},
      {R"({"api-key": 5})", "json: cannot unmarshal number into Go value of type string"},
      {"{broken", ""},
  };
  for (const auto& c : cases) {
    testing::writeFile(s.path, c.content, 0600);
    for (auto err : {s.p->Get(s.ctx, kAPIKey).error(), s.p->Set(s.ctx, kAPIKey, "v").error(),
                     s.p->Delete(s.ctx, kAPIKey).error()}) {
      ASSERT_TRUE(err) << c.content;
      EXPECT_TRUE(err.text().starts_with(prefix)) << err.text();
      if (!c.wantSuffix.empty()) {
        EXPECT_EQ(err.text(), prefix + c.wantSuffix);
      }
    }
    EXPECT_EQ(testing::readFile(s.path), c.content);  // nothing overwritten
  }
}

TEST(FileProviderTest, DeletingTheLastEntryRemovesTheFileButNotTheLock) {
  Store s;
  ASSERT_TRUE(s.p->Delete(s.ctx, kAPIKey));  // no file: nothing to do
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "a"));
  ASSERT_TRUE(s.p->Set(s.ctx, kAgentToken, "b"));
  ASSERT_TRUE(s.p->Delete(s.ctx, {"nuvcli", "absent"}));
  ASSERT_TRUE(s.p->Delete(s.ctx, kAPIKey));
  EXPECT_EQ(testing::readFile(s.path), "{\n  \"agent-token\": \"b\"\n}");
  ASSERT_TRUE(s.p->Delete(s.ctx, kAgentToken));
  EXPECT_FALSE(std::filesystem::exists(s.path));
  EXPECT_TRUE(std::filesystem::exists(s.path + ".lock"));
}

TEST(FileProviderTest, StaleTemporaryFileDoesNotBlockTheNextWrite) {
  Store s;
  testing::writeFile(s.path + ".tmp", "half-written garbage from a crash", 0644);
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_x"));
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_x");
  EXPECT_FALSE(std::filesystem::exists(s.path + ".tmp"));
}

TEST(FileProviderTest, WaitingForTheLockObservesTheContext) {
  Store s;
  ASSERT_TRUE(s.p->Set(s.ctx, kAPIKey, "nvk_x"));
  sys::LockFile other(s.path + ".lock");
  ASSERT_TRUE(other.acquire());
  auto [ctx, cancel] = base::Context::background().withTimeout(std::chrono::milliseconds(100));
  auto got = s.p->Get(ctx, kAPIKey);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(base::kDeadlineExceeded));
  other.release();
  EXPECT_EQ(s.p->Get(s.ctx, kAPIKey).value(), "nvk_x");
}

TEST(FileProviderTest, ConcurrentWritersLoseNothing) {
  Store s;
  constexpr int kEach = 30;
  // Two processes, each with its own provider, plus two threads here on separate providers.
  auto process = [&](const std::string& prefix) {
    testing::RunOptions opts;
    opts.env = testing::sandboxEnv(s.dir.str());
    return testing::runProcess({testing::credentialWriterPath(), s.path, prefix, std::to_string(kEach)}, opts);
  };
  auto thread = [&](const std::string& prefix) {
    auto p = NewFile(s.path);
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      if (!p->Set(s.ctx, {"nuvcli", name}, "v-" + name)) return false;
    }
    return true;
  };
  auto a = std::async(std::launch::async, process, "a");
  auto b = std::async(std::launch::async, process, "b");
  auto c = std::async(std::launch::async, thread, "c");
  auto d = std::async(std::launch::async, thread, "d");
  auto ra = a.get(), rb = b.get();
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  ASSERT_TRUE(c.get());
  ASSERT_TRUE(d.get());
  for (std::string prefix : {"a", "b", "c", "d"}) {
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      auto got = s.p->Get(s.ctx, {"nuvcli", name});
      ASSERT_TRUE(got) << name << ": " << got.error().text();
      EXPECT_EQ(*got, "v-" + name);
    }
  }
}

}  // namespace
}  // namespace nuvemo::credential
