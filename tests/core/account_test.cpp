#include "core/account.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace nuvemo::core {
namespace {

TEST(AccountScopeTest, Examples) {
  struct Case {
    std::string key, id, want;
  } cases[] = {
      // SHA-256("k") = 8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a
      {"  k  ", "anything", "key-8254c329a928"},
      {"k", "", "key-8254c329a928"},
      {"", " ab c/\xC3\xA9 ", "acct-ab_c__"},
      {"   ", "acct.1-2_3", "acct-acct.1-2_3"},
      {"",
       "\xFF"
       "x",
       "acct-_x"},  // an invalid byte is one character
      {"", "", ""},
      {" ", " \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AccountScope(c.key, c.id), c.want) << c.key << "|" << c.id;
}

TEST(AccountTest, LoadAndReadAccountID) {
  testing::TempDir dir;
  std::string path = dir.str() + "/account.json";

  auto none = LoadAccount(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(ReadAccountID(path), "");

  testing::writeFile(path, R"({"accountId":" acc_1 ","email":"a@b.c","apiKeyPrefix":"nvk_12","scopes":["mem"],)"
                           R"("agentCount":3,"refreshedAt":"2026-01-02T03:04:05Z"})");
  auto acct = LoadAccount(path);
  ASSERT_TRUE(acct) << acct.error().text();
  ASSERT_TRUE(acct->has_value());
  EXPECT_EQ((*acct)->accountId, " acc_1 ");
  EXPECT_EQ((*acct)->email, "a@b.c");
  EXPECT_EQ((*acct)->scopes, std::vector<std::string>{"mem"});
  EXPECT_EQ((*acct)->agentCount, 3);
  EXPECT_EQ((*acct)->refreshedAt, "2026-01-02T03:04:05Z");
  EXPECT_EQ(ReadAccountID(path), "acc_1");

  testing::writeFile(path, R"({"accountId": 7})");
  auto typed = LoadAccount(path);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().text(),
            "json: cannot unmarshal number into Go struct field Account.accountId of type string");
  EXPECT_EQ(ReadAccountID(path), "");

  testing::writeFile(path, "{not json");
  EXPECT_FALSE(LoadAccount(path));
  EXPECT_EQ(ReadAccountID(path), "");
}

}  // namespace
}  // namespace nuvemo::core
