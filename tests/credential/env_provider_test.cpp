#include "credential/env_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "credential/file_provider.h"
#include "support/test_env.h"

namespace nuvemo::credential {
namespace {

const Key kAPIKey{kNamespace, kAPIKeyName};
const Key kAgentToken{kNamespace, kAgentTokenName};

TEST(EnvProviderTest, APIKeyShape) {
  struct Case {
    std::optional<std::string> env;
    std::string want;  // the value, or the error text
    bool ok;
  } cases[] = {
      {"nvk_" + std::string(16, 'a'), "nvk_" + std::string(16, 'a'), true},
      {"  nvk_0123456789abcdef0123456789abcdef \n", "nvk_0123456789abcdef0123456789abcdef", true},
      {"nvk_Ab-_" + std::string(12, '9'), "nvk_Ab-_" + std::string(12, '9'), true},
      {"nvk_" + std::string(15, 'a'),
       "NUVCLI_API_KEY does not look like an nvk_ value (got 19 chars); unset or replace it", false},
      {"nvt_" + std::string(20, 'a'),
       "NUVCLI_API_KEY does not look like an nvk_ value (got 24 chars); unset or replace it", false},
      {"nvk_" + std::string(15, 'a') + "!",
       "NUVCLI_API_KEY does not look like an nvk_ value (got 20 chars); unset or replace it", false},
      {"   ", "credential not found", false},
      {std::nullopt, "credential not found", false},
  };
  EnvProvider p;
  auto ctx = base::Context::background();
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("NUVCLI_API_KEY", c.env);
    auto got = p.Get(ctx, kAPIKey);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
}

TEST(EnvProviderTest, ReadOnlyAndOnlyTheAPIKey) {
  testing::ScopedEnv env;
  env.set("NUVCLI_API_KEY", "nvk_0123456789abcdef0123456789abcdef");
  EnvProvider p;
  auto ctx = base::Context::background();
  EXPECT_EQ(p.Name(), "env");
  EXPECT_TRUE(p.Get(ctx, kAgentToken).error().is(ErrNotFound));
  EXPECT_TRUE(p.Get(ctx, {"other", kAPIKeyName}).error().is(ErrNotFound));
  auto set = p.Set(ctx, kAPIKey, "x");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().is(ErrReadOnly));
  EXPECT_EQ(set.error().text(), "credential backend is read-only");
  EXPECT_TRUE(p.Delete(ctx, kAPIKey).error().is(ErrReadOnly));
}

TEST(NewDefaultTest, EnvironmentWinsAndIsNeverCombinedWithTheFile) {
  testing::TempDir dir;
  core::Config cfg;
  cfg.paths = std::make_shared<core::Paths>(core::Paths{dir.str() + "/c", dir.str() + "/d", dir.str() + "/x"});
  testing::writeFile(dir.str() + "/d/credentials.json", R"({"agent-token": "nvt_abc", "api-key": "nvk_file"})", 0600);
  ::chmod((dir.str() + "/d").c_str(), 0700);
  auto ctx = base::Context::background();

  testing::ScopedEnv env;
  env.set("NUVCLI_API_KEY", "  ");
  EXPECT_FALSE(EnvIsSet());
  auto file = NewDefault(&cfg);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->Name(), "file");
  EXPECT_EQ((*file)->Get(ctx, kAgentToken).value(), "nvt_abc");

  env.set("NUVCLI_API_KEY", "nvk_0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(EnvIsSet());
  auto fromEnv = NewDefault(&cfg);
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ((*fromEnv)->Name(), "env");
  EXPECT_TRUE((*fromEnv)->Get(ctx, kAgentToken).error().is(ErrNotFound));

  env.set("NUVCLI_API_KEY", std::nullopt);
  core::Config noPaths;
  for (const core::Config* c : std::initializer_list<const core::Config*>{nullptr, &noPaths}) {
    auto r = NewDefault(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "file credential backend requires resolved paths");
  }
}

}  // namespace
}  // namespace nuvemo::credential
