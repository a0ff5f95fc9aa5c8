/*
 * Checks which credential reaches the server when the client uses the default store. Each table
 * case gets its own temporary home and scoped environment, sets the variable and the credentials
 * file, and only then builds the store and sends one request. The outcome is either the
 * Authorization header recorded by the loopback server or a typed error with nothing sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "backend/http_client.h"
#include "core/config.h"
#include "credential/provider.h"
#include "loopback.h"
#include "output/cli_error.h"
#include "support/test_env.h"

namespace nuvemo::backend {
namespace {

using nuvemo::testing::ScopedEnv;
using nuvemo::testing::TempDir;

constexpr const char* kKey = "nvk_0123456789abcdef0123456789abcdef";

// The credential store as the frame chooses it, over a data directory inside `home`.
std::shared_ptr<credential::Provider> defaultStore(const TempDir& home) {
  core::Config cfg;
  cfg.paths = std::make_shared<core::Paths>();
  cfg.paths->configDir = (home / "config").string();
  cfg.paths->dataDir = (home / "data").string();
  cfg.paths->cacheDir = (home / "cache").string();
  auto store = credential::NewDefault(&cfg);
  // EXPECT records the failure and carries on; ASSERT cannot be used in a function that returns a
  // value, hence the nullptr below.
  EXPECT_TRUE(store) << store.error().text();
  return store ? *store : nullptr;
}

// chmod sets the directory's mode outright, since create_directories leaves it to the umask. With
// 0700 there and 0600 on the file, only the owner has access.
void writeCredentials(const TempDir& home, const std::string& json) {
  std::filesystem::create_directories(home / "data");
  ::chmod((home / "data").c_str(), 0700);
  nuvemo::testing::writeFile(home / "data" / "credentials.json", json, 0600);
}

// Whitespace around the environment key is trimmed. After "nvk_", 16 characters are accepted and
// 15 are refused, which is the 19 in the message. With an environment key set, authAgent fails
// even though the file holds an agent token; the last row finds such a token once the variable is
// absent.
TEST(ClientCredentials, AsTheCommandSeesThem) {
  std::mutex mu;
  std::vector<std::string> auths;
  nuvemo::testing::LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    auths.push_back(req.get_header_value("Authorization"));
    res.set_content(R"({"status":0,"result":{"items":[]}})", "application/json");
  });
  struct Case {
    const char* name;
    std::optional<std::string> envKey;
    const char* file;  // credentials.json, or nullptr for none
    AuthMode mode;
    const char* wantType;  // "" = success
    const char* want;      // the message, or the Authorization header sent
  } cases[] = {
      {"key from the environment", std::string("  ") + kKey + "\n", nullptr, AuthMode::authBearer, "",
       "Bearer nvk_0123456789abcdef0123456789abcdef"},
      {"environment key of 16 characters", "nvk_abcdefghijklmnop", nullptr, AuthMode::authBearer, "",
       "Bearer nvk_abcdefghijklmnop"},
      {"environment key too short", "nvk_abcdefghijklmno", nullptr, AuthMode::authBearer, "internal",
       "read credential: NUVCLI_API_KEY does not look like an nvk_ value (got 19 chars); unset or replace it"},
      {"agent token never from the environment", kKey, R"({"agent-token":"nvt_from_file_000000000000"})",
       AuthMode::authAgent, "not_logged_in", "Upload credential (agent token) not found"},
      {"nothing anywhere", std::nullopt, nullptr, AuthMode::authBearer, "not_logged_in", "Not logged in"},
      {"key from the file", std::nullopt, R"({"api-key":"nvk_from_file_00000000000000"})", AuthMode::authBearer, "",
       "Bearer nvk_from_file_00000000000000"},
      {"agent token from the file", std::nullopt, R"({"agent-token":"nvt_from_file_000000000000"})",
       AuthMode::authAgent, "", "Bearer nvt_from_file_000000000000"},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedEnv env;
    env.set("NUVCLI_API_KEY", c.envKey);
    if (c.file != nullptr) writeCredentials(home, c.file);
    httpClient client(server.url(), defaultStore(home));
    size_t before = 0;
    {
      std::lock_guard lock(mu);
      before = auths.size();
    }
    codec::Value body = codec::Value::object();
    auto st = client.doRequest(base::Context::background(), "POST", "/agents/list", {}, &body, nullptr, c.mode);
    // Taken only after the call has returned, since the handler needs the same mutex to answer.
    std::lock_guard lock(mu);
    if (std::string(c.wantType).empty()) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      // Exactly one new entry also rules out a repeated request.
      ASSERT_EQ(auths.size(), before + 1) << c.name;
      EXPECT_EQ(auths.back(), c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    const auto* e = st.error().as<output::CLIError>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->type, c.wantType) << c.name;
    EXPECT_EQ(e->message, c.want) << c.name;
    EXPECT_EQ(auths.size(), before) << c.name << ": nothing is sent without a credential";
  }
}

TEST(ClientCredentials, ListAgentsNotLoggedInExitsThree) {
  TempDir home;
  ScopedEnv env;
  // A key in the environment of whoever runs the test would otherwise count as logged in.
  env.set("NUVCLI_API_KEY", std::nullopt);
  // With no listener on the port, an attempt to connect would end in a different error, so "Not
  // logged in" shows that the credential is checked first.
  auto client = New("http://127.0.0.1:" + std::to_string(nuvemo::testing::closedPort()), defaultStore(home));
  auto got = client->ListAgents(base::Context::background(), {"codex", "fp"});
  ASSERT_FALSE(got);
  auto e = output::ClassifyError(got.error());
  EXPECT_EQ(e.message, "Not logged in");
  EXPECT_EQ(e.hint, "Run `nuvcli auth login` first");
  EXPECT_EQ(output::exitCodeFor(e.type), 3);
}

}  // namespace
}  // namespace nuvemo::backend
