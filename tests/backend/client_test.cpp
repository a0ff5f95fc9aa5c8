/*
 * Drives the backend client against a loopback HTTP server and checks both directions: how an
 * answer's status, headers and body become a result or a typed CLIError, and which path, body and
 * headers a call puts on the wire. The answer table and the Recorder share their state with the
 * server's handler under a mutex, because the handler runs while the test waits inside a client
 * call. Credentials come from a map-backed provider, so a case can lack a key or have a failing
 * store without touching the disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "backend/client.h"
#include "backend/http_client.h"
#include "codec/json.h"
#include "loopback.h"
#include "output/cli_error.h"
#include "test_provider.h"

namespace nuvemo::backend {
namespace {

using nuvemo::testing::LoopbackServer;
using nuvemo::testing::MapProvider;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "nvk_0123456789abcdef0123456789abcdef";

// Holds an API key but no agent token; the "no agent token" case below relies on that to fail.
std::shared_ptr<credential::Provider> keyProvider() {
  return std::make_shared<MapProvider>(std::map<std::string, std::string>{{"api-key", kKey}});
}

// Finds the CLIError carried by `e`. If there is none, the failure is recorded and a static empty
// CLIError is returned, so callers can go on comparing fields without a null check.
const output::CLIError& cliError(const base::Error& e) {
  const output::CLIError* ce = e.as<output::CLIError>();
  EXPECT_NE(ce, nullptr) << e.text();
  static const output::CLIError none{};
  return ce != nullptr ? *ce : none;
}

// Builds a success envelope of exactly `size` bytes. The 2 stands for the closing quote and brace:
// with a head of 41 bytes, a size of 100 gives 57 filler bytes, and 41 + 57 + 2 = 100. `size` must
// be at least 43, since the unsigned subtraction would wrap below that.
std::string paddedEnvelope(size_t size) {
  std::string head = R"({"status":0,"result":{"items":[]},"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// One scripted reply. A row may give just the leading fields: a status and a body go out as JSON
// with no Retry-After.
struct Answer {
  Answer(int s = 200, std::string b = "", std::string ct = "application/json", std::string ra = "")
      : status(s), body(std::move(b)), contentType(std::move(ct)), retryAfter(std::move(ra)) {}
  int status;
  std::string body;
  std::string contentType;
  std::string retryAfter;
};

// A readable envelope outweighs the HTTP status: status 0 on a 500 succeeds, and 30104 on a 429
// keeps its own code. Without an envelope the HTTP status decides: 401 and 403 give auth, 429
// gives rate_limit, 502 gives upstream, and 200 gives internal unless the body is over the size
// limit.
TEST(ClientAnswers, ClassifiedByStatusAndEnvelope) {
  struct Case {
    const char* name;
    Answer answer;
    const char* type;  // "" = success
    int code;
    // nullptr leaves the message unchecked.
    const char* message;
    // Compared as JSON text, so "null" (no detail) and "{}" (an empty object) are different
    // expectations. Success rows do not use it.
    const char* detail;
  } cases[] = {
      {"envelope auth errno", {200, R"({"status":30001,"error":"key revoked"})"}, "auth", 30001, "key revoked", "null"},
      {"envelope 30005", {200, R"({"status":30005,"error":"quota"})"}, "upstream", 30005, "quota", "null"},
      {"envelope 30104", {200, R"({"status":30104})"}, "rate_limit", 30104, "upstream errno 30104", "null"},
      {"request id kept",
       {200, R"({"status":50001,"error":"db","requestId":"req-9"})"},
       "upstream",
       50001,
       "db",
       R"({"requestId":"req-9"})"},
      {"429 capped retry",
       {429, "", "text/plain", "900"},
       "rate_limit",
       0,
       "rate limited by Nuvemo",
       R"({"retryAfterSec":300})"},
      {"429 with envelope",
       {429, R"({"status":30104,"error":"slow","requestId":"r"})", "application/json", "7"},
       "rate_limit",
       30104,
       "slow",
       R"({"requestId":"r","retryAfterSec":7})"},
      {"502 html", {502, "<html><body>Bad Gateway</body></html>", "text/html"}, "upstream", 502, "Bad Gateway", "{}"},
      {"403 html", {403, "<html>nope</html>", "text/html"}, "auth", 0, "unauthorized", "{}"},
      {"401 text", {401, "no", "text/plain"}, "auth", 0, "unauthorized", "{}"},
      {"unknown status", {599, "?", "text/plain"}, "upstream", 599, "", "{}"},
      {"not json", {200, "hello", "text/plain"}, "internal", 0, nullptr, "null"},
      {"json but no envelope", {200, R"({"items":[]})"}, "internal", 0, nullptr, "null"},
      {"truncated json", {200, R"({"status":0,"result":{"items":[)"}, "internal", 0, nullptr, "null"},
      {"wrong result shape", {200, R"({"status":0,"result":{"items":"many"}})"}, "internal", 0, nullptr, "null"},
      {"wrong item field type", {200, R"({"status":0,"result":{"items":[{"id":7}]}})"}, "internal", 0, nullptr, "null"},
      {"null result", {200, R"({"status":0,"result":null})"}, "", 0, nullptr, ""},
      {"success envelope on 500", {500, R"({"status":0})"}, "", 0, nullptr, ""},
      {"exactly the limit", {200, paddedEnvelope(8388608)}, "", 0, nullptr, ""},
      {"one byte over", {200, paddedEnvelope(8388609)}, "upstream", 200, "response body exceeded 8388608 bytes", "{}"},
  };
  // Both are declared before the server and so destroyed after it; the handler refers to them for
  // as long as the server lives.
  Answer current;
  std::mutex mu;
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = current.status;
    // An empty value sends no header. A present one comes back in the detail as retryAfterSec with
    // a ceiling: 900 is expected as 300, while 7 stays 7.
    if (!current.retryAfter.empty()) res.set_header("Retry-After", current.retryAfter);
    res.set_content(current.body, current.contentType);
  });
  auto client = New(server.url(), keyProvider());
  for (const auto& c : cases) {
    {
      // The inner scope frees the lock before the call. Holding it would leave the handler waiting
      // for the mutex while ListAgents waits for the handler's answer.
      std::lock_guard lock(mu);
      current = c.answer;
    }
    auto got = client->ListAgents(base::Context::background(), {"codex", "fp"});
    if (std::string(c.type).empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      // A null result, or an envelope with no result at all, must also read as an empty list.
      EXPECT_TRUE(got->empty()) << c.name;
      continue;
    }
    // ASSERT leaves the whole test, so a row with the wrong outcome stops the rows after it; a
    // failed EXPECT below lets the loop go on.
    ASSERT_FALSE(got) << c.name;
    const auto& e = cliError(got.error());
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(e.message, c.message) << c.name;
    }
    EXPECT_EQ(codec::writeJSON(e.detail), c.detail) << c.name;
  }
}

// Pins the messages that the table above skips with nullptr. Unparsable text and a result of the
// wrong shape have different prefixes, and the wording after the prefix is left open.
TEST(ClientAnswers, MalformedAndDecodeMessages) {
  std::string body;
  LoopbackServer server(
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  auto client = New(server.url(), keyProvider());
  body = "hello";
  auto malformed = client->ListAgents(base::Context::background(), {});
  ASSERT_FALSE(malformed);
  // rfind from position 0 can match only at the start, so 0 means the message begins with the
  // prefix; otherwise it returns npos.
  EXPECT_EQ(cliError(malformed.error()).message.rfind("malformed envelope (status 200): ", 0), 0u)
      << cliError(malformed.error()).message;
  body = R"({"status":0,"result":{"items":"many"}})";
  auto decode = client->ListAgents(base::Context::background(), {});
  ASSERT_FALSE(decode);
  EXPECT_EQ(cliError(decode.error()).message.rfind("decode result: ", 0), 0u) << cliError(decode.error()).message;
  // The table above types this same body as internal, so this line ties that type to exit code 5.
  EXPECT_EQ(output::exitCodeFor(cliError(decode.error()).type), 5);
}

// One request as the server received it. Recorder fills it by position and seven of the fields are
// strings, so a changed order would still compile but mix them up.
struct Seen {
  std::string method, path, body, auth, accept, contentType, userAgent;
  int remotePort = 0;
};

// Records every request and answers with a fixed success envelope.
class Recorder {
 public:
  // `result` is raw JSON text pasted into the envelope, so it must be valid JSON itself: "{}" is
  // answered as {"status":0,"result":{}}.
  explicit Recorder(std::string result)
      : result_(std::move(result)), server_([this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mu_);
          seen_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                           req.get_header_value("Accept"), req.get_header_value("Content-Type"),
                           req.get_header_value("User-Agent"), req.remote_port});
          res.set_content(R"({"status":0,"result":)" + result_ + "}", "application/json");
        }) {}
  std::string url() const { return server_.url(); }
  // Returns a copy, because a later request may reallocate the vector. With nothing recorded it
  // yields an empty Seen.
  Seen last() {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  std::vector<Seen> all() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // The answer does not depend on the path, so a test must set a matching result before it calls a
  // different operation.
  void setResult(std::string r) {
    std::lock_guard lock(mu_);
    result_ = std::move(r);
  }

 private:
  std::mutex mu_;
  std::string result_;
  std::vector<Seen> seen_;
  // Declared last: the handler uses the members above, which must exist before the server starts
  // and outlive it.
  LoopbackServer server_;
};

// Bodies are compared as exact text, so field order matters too. Empty arguments must be left out:
// {"", "", "codex", ""} is sent as {"platform":"codex"}. Rows with withKey false must send no
// Authorization although the provider holds a key.
TEST(ClientRequests, EveryOperationSendsItsPathBodyAndCredential) {
  Recorder rec("{}");
  // With the extra slash on the base URL, the recorded paths must still begin with a single one.
  auto client = New(rec.url() + "/", keyProvider());
  auto ctx = base::Context::background();
  struct Case {
    const char* name;
    // Reduces each operation's own result type to success or failure, so that all of them fit one
    // table.
    std::function<bool()> call;
    const char* path;
    const char* body;
    bool withKey;
  } cases[] = {
      {"DeviceStart",
       [&] {
         return client->DeviceStart(ctx, {"", "", "codex", ""}).has_value();
       },
       "/api/v1/auth/device", R"({"platform":"codex"})", false},
      {"DeviceToken", [&] { return client->DeviceToken(ctx, "dc-1").has_value(); }, "/api/v1/auth/token",
       R"({"deviceCode":"dc-1","grantType":"device_code"})", false},
      {"DisconnectAgent", [&] { return client->DisconnectAgent(ctx, "agt_1").has_value(); },
       "/api/v1/agents/disconnect", R"({"agentId":"agt_1"})", true},
      {"ListAgents empty filter", [&] { return client->ListAgents(ctx, {}).has_value(); }, "/api/v1/agents/list", "{}",
       true},
      {"ListAgents",
       [&] {
         return client->ListAgents(ctx, {"codex", "fp"}).has_value();
       },
       "/api/v1/agents/list", R"({"platform":"codex","machineFingerprint":"fp"})", true},
      {"Login", [&] { return client->Login(ctx, "nvk_given").has_value(); }, "/api/v1/auth/login",
       R"({"apiKey":"nvk_given"})", false},
      {"RegisterAgent",
       [&] {
         return client->RegisterAgent(ctx, {"codex", "codex@mac", "", "fp"}).has_value();
       },
       "/api/v1/agents", R"({"platform":"codex","name":"codex@mac","machineFingerprint":"fp"})", true},
      {"RegisterAgent with version",
       [&] {
         return client->RegisterAgent(ctx, {"codex", "n", "1.0", "fp"}).has_value();
       },
       "/api/v1/agents", R"({"platform":"codex","name":"n","clientVersion":"1.0","machineFingerprint":"fp"})", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.call()) << c.name;
    // The handler records a request before answering it, so once the call has returned its request
    // is the last entry.
    Seen s = rec.last();
    EXPECT_EQ(s.method, "POST") << c.name;
    EXPECT_EQ(s.path, c.path) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    // get_header_value gives an empty string for a missing header, so "" stands for no
    // Authorization.
    EXPECT_EQ(s.auth, c.withKey ? std::string("Bearer ") + kKey : "") << c.name;
    EXPECT_EQ(s.accept, "application/json") << c.name;
    EXPECT_EQ(s.contentType, "application/json") << c.name;
    EXPECT_EQ(s.userAgent, "nuvcli/dev") << c.name;
  }
  // The change must reach a client already in use: its next request carries the new value in place
  // of nuvcli/dev.
  client->SetUserAgent("nuvcli/1.2.3");
  ASSERT_TRUE(client->ListAgents(ctx, {}));
  EXPECT_EQ(rec.last().userAgent, "nuvcli/1.2.3");
}

// The sample agent has a field named "unknown", which must neither fail the decoding nor appear
// when the agent is written back.
TEST(ClientRequests, ResultsAreDecoded) {
  Recorder rec(R"({"items":[{"id":"agt_1","platform":"codex","name":"codex@mac","machineFingerprint":"fp",
    "tokenPrefix":"nvt_abcd","connectionStatus":"disconnected","lastActiveAt":"2026-01-02T03:04:05Z",
    "createdAt":"2025-12-01T00:00:00Z","unknown":true}]})");
  auto client = New(rec.url(), keyProvider());
  auto agents = client->ListAgents(base::Context::background(), {"codex", "fp"});
  ASSERT_TRUE(agents) << agents.error().text();
  // Must stop the test on a mismatch, because front() on an empty vector is undefined.
  ASSERT_EQ(agents->size(), 1u);
  const Agent& a = agents->front();
  // Writing the decoded agent back as JSON shows a lost, renamed or reordered field in one
  // comparison.
  EXPECT_EQ(
      codec::writeJSON(toValue(a)),
      R"({"id":"agt_1","platform":"codex","name":"codex@mac","machineFingerprint":"fp","tokenPrefix":"nvt_abcd",)"
      R"("connectionStatus":"disconnected","lastActiveAt":"2026-01-02T03:04:05Z","createdAt":"2025-12-01T00:00:00Z"})");

  rec.setResult(R"({"agentId":"agt_2","agentToken":"nvt_full","tokenPrefix":"nvt_full","sourceId":"src_1"})");
  auto reg = client->RegisterAgent(base::Context::background(), {"codex", "n", "", "fp"});
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->agentId, "agt_2");
  EXPECT_EQ(reg->agentToken, "nvt_full");
  EXPECT_EQ(reg->sourceId, "src_1");

  // Takes a boolean, a list and a number through the same round trip, besides text.
  rec.setResult(R"({"status":"approved","apiKey":"nvk_x","isNewKey":true,"scopes":["a","b"],"interval":5})");
  auto tok = client->DeviceToken(base::Context::background(), "dc");
  ASSERT_TRUE(tok);
  EXPECT_EQ(codec::writeJSON(toValue(*tok)),
            R"({"status":"approved","apiKey":"nvk_x","isNewKey":true,"scopes":["a","b"],"interval":5})");
}

TEST(ClientRequests, LoginBodyTextHidesTheKey) {
  loginReq req{"nvk_secret_value_1234567890"};
  EXPECT_EQ(req.text(), "loginReq{apiKey=<redacted>}");
}

// Calls doRequest directly because it takes the auth mode as an argument. A missing credential
// gives not_logged_in, while a failing store gives internal with the store's own text after a
// prefix. authNone must succeed even over a failing store.
TEST(ClientCredentials, ModesAndFailures) {
  Recorder rec("{}");
  auto ctx = base::Context::background();
  struct Case {
    const char* name;
    std::shared_ptr<credential::Provider> cred;
    AuthMode mode;
    const char* type;  // "" = success
    const char* message;
    const char* auth;
  } cases[] = {
      {"no key", std::make_shared<MapProvider>(std::map<std::string, std::string>{}), AuthMode::authBearer,
       "not_logged_in", "Not logged in", ""},
      {"store broken", std::make_shared<MapProvider>(std::map<std::string, std::string>{}, "disk on fire"),
       AuthMode::authBearer, "internal", "read credential: disk on fire", ""},
      {"no agent token", keyProvider(), AuthMode::authAgent, "not_logged_in",
       "Upload credential (agent token) not found", ""},
      {"agent store broken", std::make_shared<MapProvider>(std::map<std::string, std::string>{}, "locked"),
       AuthMode::authAgent, "internal", "read agent credential: locked", ""},
      {"agent token", std::make_shared<MapProvider>(std::map<std::string, std::string>{{"agent-token", "nvt_tok"}}),
       AuthMode::authAgent, "", "", "Bearer nvt_tok"},
      {"none needs nothing", std::make_shared<MapProvider>(std::map<std::string, std::string>{}, "unused"),
       AuthMode::authNone, "", "", ""},
  };
  codec::Value body = codec::Value::object();
  for (const auto& c : cases) {
    // The recorder is shared by all rows, so a refused call is measured against the count just
    // before it, which keeps the check independent of row order.
    size_t before = rec.all().size();
    httpClient client(rec.url(), c.cred);
    auto st = client.doRequest(ctx, "POST", "/x", {}, &body, nullptr, c.mode);
    if (std::string(c.type).empty()) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(rec.last().auth, c.auth) << c.name;
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(cliError(st.error()).type, c.type) << c.name;
    EXPECT_EQ(cliError(st.error()).message, c.message) << c.name;
    EXPECT_EQ(rec.all().size(), before) << c.name << ": nothing may be sent without the credential";
  }
  EXPECT_EQ(output::exitCodeFor("not_logged_in"), 3);
}

}  // namespace
}  // namespace nuvemo::backend
