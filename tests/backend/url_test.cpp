#include <gtest/gtest.h>

#include "backend/url.h"

namespace nuvemo::backend {
namespace {

TEST(NormalizeBaseURL, Forms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://host", "https://host/api/v1"},
      {"https://host/", "https://host/api/v1"},
      {"https://host//", "https://host/api/v1"},
      {"https://host/custom/", "https://host/custom"},
      {"https://host/a/../", "https://host/api/v1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/v1"},
      {"https://host/api/v1/", "https://host/api/v1"},
      {"https://host?x=1", "https://host/api/v1?x=1"},
      {"host.example", "host.example/api/v1"},
      {"", "/api/v1"},
      {"://bad", "://bad/api/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeBaseURL(c.in), c.want) << c.in;
}

TEST(JoinURL, PathsAndQueries) {
  struct Case {
    const char* base;
    const char* path;
    QueryValues query;
    const char* want;
  } cases[] = {
      {"https://host/api/v1", "/agents/list", {}, "https://host/api/v1/agents/list"},
      {"https://host/api/v1", "agents//list/", {}, "https://host/api/v1/agents/list"},
      {"https://host/api/v1", "/a/../b", {}, "https://host/api/v1/b"},
      {"https://host/api/v1?keep=1", "/x", {}, "https://host/api/v1/x?keep=1"},
      {"https://host/api/v1", "/x", {{"b", {"2"}}, {"a", {"1 2"}}}, "https://host/api/v1/x?a=1+2&b=2"},
      {"https://host/api/v1?b=old&c=3", "/x", {{"b", {"new"}}}, "https://host/api/v1/x?b=new&c=3"},
  };
  for (const auto& c : cases) {
    auto got = joinURL(c.base, c.path, c.query);
    ASSERT_TRUE(got) << c.base << " " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.base << " + " << c.path;
  }
}

TEST(JoinURL, Failures) {
  auto bad = joinURL("no-scheme", "/x", {});
  EXPECT_FALSE(bad);
  auto badQuery = joinURL("https://host/api/v1?x=%zz", "/x", {{"a", {"1"}}});
  ASSERT_FALSE(badQuery);
  EXPECT_EQ(badQuery.error().text().rfind("parse base raw query: ", 0), 0u) << badQuery.error().text();
}

TEST(URLHost, KeepsPortDropsUser) {
  EXPECT_EQ(urlHost("http://127.0.0.1:9/api"), "127.0.0.1:9");
  EXPECT_EQ(urlHost("https://u:p@host.example/x"), "host.example");
  EXPECT_EQ(urlHost("nothing"), "");
}

}  // namespace
}  // namespace nuvemo::backend
