/*
 * Starts the dev backend as a child process and checks its answers over real HTTP, mostly through
 * the backend client and in places by plain requests to its debug routes. A test owns its backend,
 * so agents, conversations and faults don't carry over to the next one. Account calls carry the
 * account key, while memory batches carry a token that an earlier RegisterAgent returned, so
 * registration has to come first. Faults are loaded at start with --fault or later through
 * setFaults. Stored state is read from /debug/state while the process runs, or from the dump file
 * once it has exited. The last test goes through the start and stop scripts instead.
 */
#include <gtest/gtest.h>

#include "backend/client.h"
#include "backend/http_client.h"
#include "base/strings.h"
#include "codec/json.h"
#include "loopback.h"
#include "output/cli_error.h"
#include "support/test_env.h"
#include "test_provider.h"

namespace nuvemo::backend {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::MapProvider;
using nuvemo::testing::TempDir;

// The same value goes to the backend as --api-key and to the client as its credential; the two
// must match for account calls to succeed.
constexpr const char* kKey = "nvk_0123456789abcdef0123456789abcdef";

// The provider holds just an "api-key" entry, the counterpart of the "agent-token" entry in
// postMemory. Passing a different key gives a client whose calls the backend refuses.
std::shared_ptr<Client> accountClient(const DevBackend& be, const std::string& key = kKey) {
  return New(be.url(), std::make_shared<MapProvider>(std::map<std::string, std::string>{{"api-key", key}}));
}

// Reaches the typed error behind a base::Error, so tests can compare type, code, message and
// detail separately instead of searching the flattened text.
const output::CLIError* cliErrorOf(const base::Error& e) { return e.as<output::CLIError>(); }

// Posts one agent-memory batch under `token`; returns result.status or the error's text.
std::string postMemory(const DevBackend& be, const std::string& token, const std::string& body) {
  httpClient client(be.url(),
                    std::make_shared<MapProvider>(std::map<std::string, std::string>{{"agent-token", token}}));
  auto parsed = codec::parseJSON(body);
  EXPECT_TRUE(parsed);
  std::string status;
  // The callback stores result.status when the call succeeds. Returning either that or the error
  // text lets callers check both outcomes with one string. The path has no /api/v1 here, yet a
  // fault has to name the full /api/v1/mem/agent-memory to match it.
  auto st = client.doRequest(
      base::Context::background(), "POST", "/mem/agent-memory", {}, &*parsed,
      [&](const codec::Value& v) -> base::Status {
        status = v.getString("status");
        return {};
      },
      AuthMode::authAgent);
  return st ? status : st.error().text();
}

// The posted list replaces the one in force, so an empty list clears the faults. The ASSERT macros
// need a void function, and a failed one returns from this helper alone, not from the test that
// called it.
void setFaults(const DevBackend& be, const std::string& json) {
  httplib::Client c("127.0.0.1", be.port());
  auto res = c.Post("/debug/faults", json, "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
}

TEST(DevBackend, RegisterListRotateDisconnect) {
  DevBackend be({"--api-key", kKey});
  // The port stays 0 unless the child's first output line announces it, so that line is printed as
  // the explanation of a failed start.
  ASSERT_GT(be.port(), 0) << be.firstLine();
  auto client = accountClient(be);
  auto ctx = base::Context::background();

  auto first = client->RegisterAgent(ctx, {"codex", "codex@mac", "1.0", "fp-1"});
  ASSERT_TRUE(first) << first.error().text();
  // rfind with position 0 is a starts-with test. The token prefix is the first 8 characters, which
  // means "nvt_" plus four more.
  EXPECT_EQ(first->agentToken.rfind("nvt_", 0), 0u);
  EXPECT_EQ(first->tokenPrefix, first->agentToken.substr(0, 8));
  // A second platform on the same fingerprint gives the list filters below something to leave out:
  // "codex" finds one agent, an empty platform finds both.
  ASSERT_TRUE(client->RegisterAgent(ctx, {"cursor", "cursor@mac", "", "fp-1"}));

  // Registering the same platform and fingerprint again keeps the agent id but issues a new token.
  // The checks below rely on this: the listing shows the new prefix, and the first token is
  // refused.
  auto again = client->RegisterAgent(ctx, {"codex", "codex@mac", "1.0", "fp-1"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->agentId, first->agentId);
  EXPECT_NE(again->agentToken, first->agentToken);

  auto listed = client->ListAgents(ctx, {"codex", "fp-1"});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, first->agentId);
  EXPECT_EQ(listed->front().tokenPrefix, again->tokenPrefix);
  EXPECT_EQ(listed->front().connectionStatus, "connected");
  EXPECT_EQ(client->ListAgents(ctx, {"", "fp-1"})->size(), 2u);
  EXPECT_TRUE(client->ListAgents(ctx, {"codex", "other-machine"})->empty());

  // One batch is sent under both tokens, so the token is the only difference between the accepted
  // and the refused request.
  std::string batch = R"({"conversationId":"c1","messages":[{"role":"user","content":"hi"}],"flush":true,"sync":true})";
  EXPECT_EQ(postMemory(be, again->agentToken, batch), "flushed");
  EXPECT_NE(postMemory(be, first->agentToken, batch).find("invalid or rotated agent token"), std::string::npos);

  // Disconnecting keeps the record: the agent is still listed, with a changed status. An id that
  // was not registered fails with code 40401.
  ASSERT_TRUE(client->DisconnectAgent(ctx, first->agentId));
  EXPECT_EQ(client->ListAgents(ctx, {"codex", "fp-1"})->front().connectionStatus, "disconnected");
  auto gone = client->DisconnectAgent(ctx, "agt_missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(cliErrorOf(gone.error())->code, 40401);
}

TEST(DevBackend, UnknownAccountKeyIsAuthError) {
  DevBackend be({"--api-key", kKey});
  auto got = accountClient(be, "nvk_not_a_known_key_000000")->ListAgents(base::Context::background(), {});
  ASSERT_FALSE(got);
  const auto* e = cliErrorOf(got.error());
  ASSERT_NE(e, nullptr);
  // The type decides the process exit code, here 3 for "auth". The request id must survive into
  // the detail so that a failure can be matched to a request.
  EXPECT_EQ(e->type, "auth");
  EXPECT_EQ(output::exitCodeFor(e->type), 3);
  EXPECT_FALSE(e->detail.getString("requestId").empty());
}

TEST(DevBackend, AgentMemoryModesAndDumpAtExit) {
  // Declared before the backend so that it is destroyed after it: the child writes its dump into
  // this directory when it stops, even if an assertion ends the test early.
  TempDir dir;
  std::string dump = (dir / "dump.json").string();
  DevBackend be({"--api-key", kKey, "--dump", dump});
  auto reg = accountClient(be)->RegisterAgent(base::Context::background(), {"claude-code", "cc", "", "fp"});
  ASSERT_TRUE(reg);
  const std::string& tok = reg->agentToken;
  // The rows run in order against one backend and build up the counts checked at the end.
  // Conversation "s" gets two messages and one flush. Conversation "o" gets three offline batches,
  // the last repeating index 1; the repeat is still answered "queued" but counted as a duplicate,
  // giving 2 batches and 1 duplicate.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"conversationId":"s","messages":[{"role":"user","content":"a"}],"flush":false,"sync":true})", "submitted"},
      {R"({"conversationId":"s","messages":[{"role":"assistant","content":"b"}],"flush":true,"sync":true})", "flushed"},
      {R"({"conversationId":"o","messages":[{"role":"user","content":"c"}],"flush":false,"offline":true})", "queued"},
      {R"({"conversationId":"o","messages":[{"role":"user","content":"d"}],"flush":false,"offline":true,"offlineBatchIndex":1})",
       "queued"},
      {R"({"conversationId":"o","messages":[{"role":"user","content":"d"}],"flush":false,"offline":true,"offlineBatchIndex":1})",
       "queued"},
  };
  for (const auto& c : cases) EXPECT_EQ(postMemory(be, tok, c.body), c.want) << c.body;
  EXPECT_NE(postMemory(be, tok, R"({"messages":[]})").find("conversationId and messages are required"),
            std::string::npos);

  // With "times":1 the fault is used up by the next post. That post goes to a conversation of its
  // own, "e", so the counts for "s" and "o" stay as the table left them.
  setFaults(be, R"({"faults":[{"path":"/api/v1/mem/agent-memory","memoryStatus":"extraction_pending","times":1}]})");
  EXPECT_EQ(postMemory(be, tok,
                       R"({"conversationId":"e","messages":[{"role":"user","content":"x"}],"flush":true,"sync":true})"),
            "extraction_pending");

  // The dump exists only after the process has exited, so stop() must come before the read. An
  // exit status of 0 also shows that SIGTERM was handled; death by the signal would give 128 + 15
  // = 143.
  EXPECT_EQ(be.stop(), 0);
  auto state = codec::parseJSON(nuvemo::testing::readFile(dump));
  ASSERT_TRUE(state);
  const codec::Value& convs = *state->find("conversations");
  // The messages were sent with role before content, but the written JSON has content first, so
  // the expected text follows that order.
  EXPECT_EQ(codec::writeJSON(*convs.find("s")->find("messages")),
            R"([{"content":"a","role":"user"},{"content":"b","role":"assistant"}])");
  EXPECT_EQ(codec::writeJSON(*convs.find("s")->find("flushes")), "1");
  EXPECT_EQ(codec::writeJSON(*convs.find("o")->find("offlineBatches")), "2");
  EXPECT_EQ(codec::writeJSON(*convs.find("o")->find("duplicates")), "1");
  EXPECT_EQ(nuvemo::testing::readFile(dump).find(tok), std::string::npos) << "tokens stay out of the dump";
}

// Past its storage limit the backend keeps acknowledging and counting batches without
// keeping them; large bodies are logged by their size only.
TEST(DevBackend, BatchesPastTheStorageLimitAreCountedNotKept) {
  DevBackend be({"--api-key", kKey, "--max-stored-bytes", "200"});
  auto reg = accountClient(be)->RegisterAgent(base::Context::background(), {"claude-code", "cc", "", "fp"});
  ASSERT_TRUE(reg);
  // The content is pasted in without escaping, so it must not hold quotes or backslashes.
  auto batch = [](const std::string& content, bool flush) {
    return R"({"conversationId":"s","messages":[{"role":"user","content":")" + content + R"("}],"flush":)" +
           (flush ? "true" : "false") + R"(,"sync":true})";
  };
  // The first batch fits within the 200 bytes and the second is far over. The third is short but
  // comes after the oversized one and is not kept either, although its flush still counts.
  EXPECT_EQ(postMemory(be, reg->agentToken, batch("kept", false)), "submitted");
  EXPECT_EQ(postMemory(be, reg->agentToken, batch(std::string(10000, 'x'), false)), "submitted");
  EXPECT_EQ(postMemory(be, reg->agentToken, batch("late", true)), "flushed");

  httplib::Client c("127.0.0.1", be.port());
  auto res = c.Get("/debug/state");
  ASSERT_TRUE(res);
  auto state = codec::parseJSON(res->body);
  ASSERT_TRUE(state);
  const codec::Value& conv = *state->find("conversations")->find("s");
  EXPECT_EQ(codec::writeJSON(*conv.find("messages")), R"([{"content":"kept","role":"user"}])");
  EXPECT_EQ(codec::writeJSON(*conv.find("syncBatches")), "3");
  EXPECT_EQ(codec::writeJSON(*conv.find("flushes")), "1");
  EXPECT_EQ(codec::writeJSON(*conv.find("unstoredBatches")), "2");
  // The log is in order of arrival: index 0 is the registration, 1 the small batch, 2 the large
  // one. The /debug/state request is not part of its own answer.
  const codec::Array& requests = state->find("requests")->asArray();
  ASSERT_EQ(requests.size(), 4u);  // the registration and three batches
  EXPECT_NE(requests[1].find("body"), nullptr);
  EXPECT_EQ(requests[2].find("body"), nullptr);
  // The body is parsed and written again on its way out, so the sizes agree only because batch()
  // builds compact JSON: 90 bytes around 10000 of content make 10090.
  EXPECT_EQ(codec::writeJSON(*requests[2].find("bodyBytes")),
            std::to_string(batch(std::string(10000, 'x'), false).size()));
}

// A fault with "every": N answers the first matching request and each Nth after it, so a
// benchmark can refuse a steady share of requests.
TEST(DevBackend, FaultEveryNthRequest) {
  DevBackend be({"--api-key", kKey, "--fault", R"({"path":"/api/v1/agents/list","errno":30005,"every":3})"});
  auto client = accountClient(be);
  std::string seen;
  // A dot marks an answered call and an x a refused one. With "every":3, calls 1, 4 and 7 of the
  // seven are refused.
  for (int i = 0; i < 7; ++i) seen += client->ListAgents(base::Context::background(), {}) ? '.' : 'x';
  EXPECT_EQ(seen, "x..x..x");
}

TEST(DevBackend, InjectedFaultsReachTheClientTyped) {
  DevBackend be({"--api-key", kKey, "--fault",
                 R"({"path":"/api/v1/agents/list","status":429,"retryAfter":"900","body":"","times":1})"});
  auto client = accountClient(be);
  auto ctx = base::Context::background();
  // The single-use fault answers this first call with an empty body, so the message is the generic
  // one. The delay of 900 seconds is cut to the limit of 300.
  auto limited = client->ListAgents(ctx, {});
  ASSERT_FALSE(limited);
  EXPECT_EQ(cliErrorOf(limited.error())->message, "rate limited by Nuvemo");
  EXPECT_EQ(codec::writeJSON(cliErrorOf(limited.error())->detail), R"({"retryAfterSec":300})");

  // An empty type marks the row that must succeed. An envelope gives its own errno as the code;
  // HTML or cut-off JSON falls back to the HTTP status and its reason phrase, except for 403,
  // which becomes "auth" with code 0. The last two rows sit on either side of the 8 MiB limit:
  // 8388609 bytes fail, 8388608 pass.
  struct Case {
    const char* fault;
    const char* type;
    int code;
    const char* message;
  } cases[] = {
      {R"({"path":"/api/v1/agents/list","errno":30001,"error":"key revoked","requestId":"rq-1"})", "auth", 30001,
       "key revoked"},
      {R"({"path":"/api/v1/agents/list","errno":30005})", "upstream", 30005, "upstream errno 30005"},
      {R"({"path":"/api/v1/agents/list","status":502,"html":true})", "upstream", 502, "Bad Gateway"},
      {R"({"path":"/api/v1/agents/list","status":403,"html":true})", "auth", 0, "unauthorized"},
      {R"({"path":"/api/v1/agents/list","status":500,"body":"{\"status\":0,\"result\":"})", "upstream", 500,
       "Internal Server Error"},
      {R"({"path":"/api/v1/agents/list","bodyBytes":8388609})", "upstream", 200,
       "response body exceeded 8388608 bytes"},
      {R"({"path":"/api/v1/agents/list","bodyBytes":8388608})", "", 0, ""},
  };
  for (const auto& c : cases) {
    // These faults have no "times", so each stays in force until the next call replaces it.
    setFaults(be, std::string(R"({"faults":[)") + c.fault + "]}");
    auto got = client->ListAgents(ctx, {});
    if (std::string(c.type).empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(got) << c.fault << ": " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got) << c.fault;
    const auto* e = cliErrorOf(got.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, c.type) << c.fault;
    EXPECT_EQ(e->code, c.code) << c.fault;
    EXPECT_EQ(e->message, c.message) << c.fault;
  }

  // The answer is held back for 5000 ms against a deadline of 300 ms, a gap wide enough that a
  // slow machine doesn't change the outcome. The faults are cleared afterwards, or the delay would
  // also hit the last call, which shows that the same client still works after a timeout.
  setFaults(be, R"({"faults":[{"path":"/api/v1/agents/list","delayMs":5000}]})");
  auto [short_ctx, stop] = ctx.withTimeout(std::chrono::milliseconds(300));
  auto slow = client->ListAgents(short_ctx, {});
  stop();
  ASSERT_FALSE(slow);
  EXPECT_EQ(cliErrorOf(slow.error())->message, "request deadline exceeded");
  setFaults(be, R"({"faults":[]})");
  EXPECT_TRUE(client->ListAgents(ctx, {}));
}

TEST(DevBackendScripts, StartPrintsExportsAndStopWritesDump) {
  TempDir dir;
  auto env = nuvemo::testing::sandboxEnv(dir.str());
  // Tells the scripts which backend binary to run, the same one that DevBackend spawns.
  env["NUVEMO_DEV_BACKEND"] = NUVEMO_DEV_BACKEND;
  auto start =
      nuvemo::testing::runProcess({"/bin/bash", std::string(NUVEMO_SOURCE_DIR) + "/scripts/start-dev-backend.sh",
                                   "--api-key", kKey, "--state-dir", (dir / "state").string()},
                                  {env, "", "", false, 30});
  ASSERT_EQ(start.exitCode, 0) << start.err;
  std::string pidFile = (dir / "state" / "pid").string();
  EXPECT_NE(start.out.find("export NUVCLI_API_BASE_URL=http://127.0.0.1:"), std::string::npos) << start.out;
  EXPECT_NE(start.out.find("export NUVEMO_DEV_BACKEND_PID_FILE=" + pidFile), std::string::npos) << start.out;
  // The start script leaves the port in the state directory. Whitespace around it is trimmed
  // because it would otherwise end up inside the URL.
  std::string port = nuvemo::testing::readFile(dir / "state" / "port");
  auto client = New("http://127.0.0.1:" + std::string(base::trimSpace(port)),
                    std::make_shared<MapProvider>(std::map<std::string, std::string>{{"api-key", kKey}}));
  // Shows that the backend outlives the start script and accepts the key, and leaves an agent for
  // the dump check below to find.
  ASSERT_TRUE(client->RegisterAgent(base::Context::background(), {"codex", "n", "", "fp"}));

  auto stop = nuvemo::testing::runProcess(
      {"/bin/bash", std::string(NUVEMO_SOURCE_DIR) + "/scripts/stop-dev-backend.sh", pidFile},
      {env, "", "", false, 30});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  // The dump is indented JSON with a space after the colon, so the searched text needs that space
  // too.
  EXPECT_NE(nuvemo::testing::readFile(dir / "state" / "dump.json").find("\"platform\": \"codex\""), std::string::npos);
}

}  // namespace
}  // namespace nuvemo::backend
