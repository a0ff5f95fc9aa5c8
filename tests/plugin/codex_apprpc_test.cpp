// The app-server client against the fake codex's app-server and its failure modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "codec/json.h"
#include "codex_test_env.h"
#include "plugin/hosts/codex/codex_apprpc.h"

namespace nuvemo::plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using codec::Value;
using testutil::CodexSandbox;
using testutil::fake;

// ASSERT cannot be used in a function that returns a value, so a failed spawn is recorded here and
// comes back as null. Callers must assert the pointer before using it.
std::unique_ptr<codexAppServerClient> spawn(const base::Context& ctx = base::Context::background()) {
  auto c = spawnCodexAppServer(ctx, fake("codex"));
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  return c ? std::move(*c) : nullptr;
}

// The tag "/t0/1" gives {"cwds": ["/t0/1"]}. The fake server returns it as the cwd of the first
// data entry, which ties a response to its request.
Value cwdParams(const std::string& tag) {
  Value p = Value::object();
  p["cwds"] = Value::array({tag});
  return p;
}

// A line decodes only if it is an object whose id is an integer, null or absent, and whose error,
// if present, is an object with a string message or none. A null id reads as no id, and an error
// without a message gives an empty one. The ids "1" and 1.5 make the whole line undecodable.
TEST(CodexRPCLine, DecodesOnlyWellTypedObjects) {
  struct Case {
    std::string line;
    bool decodes;
    std::optional<int64_t> id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({"id":1,"result":{"a":1}})", true, 1, std::nullopt},
      {R"({"method":"note","params":{}})", true, std::nullopt, std::nullopt},
      {R"({"id":null,"result":1})", true, std::nullopt, std::nullopt},
      {R"({"error":{"code":-32600,"message":"bad"},"id":7})", true, 7, "bad"},
      {R"({"id":8,"error":{}})", true, 8, ""},
      {R"({"id":"1","result":{}})", false, std::nullopt, std::nullopt},
      {R"({"id":1.5,"result":{}})", false, std::nullopt, std::nullopt},
      {R"({"id":2,"error":"text"})", false, std::nullopt, std::nullopt},
      {R"({"id":2,"error":{"message":3}})", false, std::nullopt, std::nullopt},
      {"[1,2]", false, std::nullopt, std::nullopt},
      {"log: starting", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = decodeCodexRPCLine(c.line);
    ASSERT_EQ(d.has_value(), c.decodes) << c.line;
    if (!d) continue;
    EXPECT_EQ(d->ID, c.id) << c.line;
    EXPECT_EQ(d->Error.has_value(), c.error.has_value()) << c.line;
    if (d->Error && c.error) {
      EXPECT_EQ(d->Error->Message, *c.error);
    }
  }
}

TEST(CodexAppServer, MatchesResponsesThroughNoiseAndConcurrentCallers) {
  CodexSandbox sb;
  sb.env.set("FAKE_CODEX_APP_SERVER", "noisy");
  auto client = spawn();
  ASSERT_TRUE(client);
  auto init = client->Request(base::Context::background(), "initialize", Value::object());
  ASSERT_TRUE(init) << init.error().text();
  EXPECT_EQ(init->getString("userAgent"), "fake-codex/0.177");

  // Each caller's cwd comes back in its own response, so a mix-up would show.
  std::vector<std::thread> threads;
  // Atomic because six threads count into it. Each makes four requests, so 24 matches are due.
  std::atomic<int> matched{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        std::string tag = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto r = client->Request(base::Context::background(), "hooks/list", cwdParams(tag));
        if (r && r->find("data") && (*r)["data"].asArray().at(0).getString("cwd") == tag) ++matched;
      }
    });
  }
  // The threads use the client, so they must be finished before it is closed and before the count
  // is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(matched.load(), 24);
  EXPECT_TRUE(client->Close());

  // Every request got a distinct id, counting up from 1.
  std::set<int64_t> ids;
  // One initialize and 24 list requests make 25. A set of 25 ids running from 1 to 25 leaves no
  // room for a repeat or a gap.
  for (const auto& line : sb.logLines("rpc.log"))
    ids.insert(std::stoll(codec::writeJSON(*codec::parseJSON(line)->find("id"))));
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 25);
}

// The error text tells the endings apart: no reply in time, a reply that carries an error, and an
// output stream that closed, followed by the reason. Close must succeed after each of them.
TEST(CodexAppServer, FailureModesEndWithinTheirBounds) {
  struct Case {
    std::string mode;
    std::string method;
    std::string want;
  };
  const Case cases[] = {
      {"never-answer", "initialize", "codex app-server request timed out: initialize"},
      {"result-and-error=initialize", "initialize", "codex app-server rejected initialize: half done"},
      {"reject=hooks/list", "hooks/list", "codex app-server rejected hooks/list: unknown method hooks/list"},
      {"huge-line", "initialize", "codex app-server stdout closed: bufio.Scanner: token too long"},
      {"crash-on=initialize", "initialize", "codex app-server stdout closed: EOF"},
  };
  for (const auto& c : cases) {
    CodexSandbox sb;
    // Only the server that never answers should meet the bound; the others answer, however
    // loaded the machine is.
    const bool hangs = c.mode == "never-answer";
    // A global bound that applies to the requests made below, so each case sets it anew.
    codexAppServerRequestTimeout = hangs ? 400ms : 20s;
    sb.env.set("FAKE_CODEX_APP_SERVER", c.mode);
    auto client = spawn();
    ASSERT_TRUE(client);
    auto start = Clock::now();
    auto r = client->Request(base::Context::background(), c.method, Value::object());
    auto took = Clock::now() - start;
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().text(), c.want) << c.mode;
    // The lower limit shows that the full bound was waited out, and the upper one leaves a second
    // for scheduling.
    if (hangs) {
      EXPECT_GE(took, 400ms);
      EXPECT_LT(took, 400ms + 1s);
    }
    EXPECT_TRUE(client->Close());
  }
}

// The reply behind an over-long line is never delivered, even when one read brings the end
// of that line and the reply together.
TEST(CodexRPCClient, ALineOverOneMebibyteEndsTheConnectionWhereverTheReadsSplitIt) {
  // The client gets the write end of toServer and the read end of fromServer. The test closes only
  // the other two, leaving the client's ends to the client.
  int toServer[2], fromServer[2];
  ASSERT_EQ(::pipe(toServer), 0);
  ASSERT_EQ(::pipe(fromServer), 0);
  codexAppServerRequestTimeout = 20s;
  auto client = newCodexRPCClient(toServer[1], fromServer[0]);
  std::thread server([&] {
    char c;
    // Waits for the whole request line, so that id 1 is already pending when the reply is written.
    while (::read(toServer[0], &c, 1) == 1 && c != '\n') {}
    // 1048576 - 10 = 1048566 bytes without a newline, still under the limit. The 20 that follow
    // bring the line to 1048586, ten over. The write is larger than a pipe usually holds, so it
    // needs its own thread while the client reads.
    const std::string head((1 << 20) - 10, 'x');
    ASSERT_EQ(::write(fromServer[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The end of the long line and a valid reply to id 1 go out in one write, so a single read can
    // return both. The request must still fail.
    const std::string rest = std::string(20, 'x') + "\n{\"id\":1,\"result\":{}}\n";
    ASSERT_EQ(::write(fromServer[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  });
  auto r = client->Request(base::Context::background(), "initialize", Value::object());
  server.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "codex app-server stdout closed: bufio.Scanner: token too long");
  ::close(fromServer[1]);
  ::close(toServer[0]);
}

// The request in flight when the server dies gets the reason the stream ended. Requests made
// afterwards are refused with a different text.
TEST(CodexAppServer, DeadConnectionRefusesLaterRequests) {
  CodexSandbox sb;
  sb.env.set("FAKE_CODEX_APP_SERVER", "crash-on=hooks/list");
  auto client = spawn();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Request(base::Context::background(), "initialize", Value::object()));
  auto waiting = client->Request(base::Context::background(), "hooks/list", cwdParams("/"));
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().text(), "codex app-server stdout closed: EOF");
  auto later = client->Request(base::Context::background(), "initialize", Value::object());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "codex app-server connection is closed");
  // Closed first, so that the server has ended before its stderr text is compared.
  client->Close();
  // Stderr belongs to a separate interface, so it has to be reached through a cast from the
  // client.
  auto* p = dynamic_cast<codexStderrProvider*>(client.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Stderr(), "thread 'main' panicked while handling hooks/list");
}

TEST(CodexAppServer, LateAnswerAfterTimeoutIsDroppedAndConnectionStaysUsable) {
  CodexSandbox sb;
  auto client = spawn();
  ASSERT_TRUE(client);
  // A zero bound gives up before the fake can answer; its answer to id 1 arrives late.
  codexAppServerRequestTimeout = 0ms;
  auto r = client->Request(base::Context::background(), "initialize", Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "codex app-server request timed out: initialize");
  // Raised again before the next request, which would otherwise time out at once as well.
  codexAppServerRequestTimeout = 20s;
  // The late answer belongs to an id nobody waits for any more. Getting "/next" back shows that it
  // was not handed to this request.
  auto next = client->Request(base::Context::background(), "hooks/list", cwdParams("/next"));
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ((*next)["data"].asArray().at(0).getString("cwd"), "/next");
  EXPECT_TRUE(client->Close());
}

// The server neither answers nor leaves when its input closes, so only the cancelled context can
// end both the wait and the process. The same context goes to spawn and to Request for that
// reason.
TEST(CodexAppServer, CancelledContextEndsTheWaitAndKillsTheServer) {
  CodexSandbox sb;
  sb.env.set("FAKE_CODEX_APP_SERVER", "never-answer,linger");
  auto [ctx, cancel] = base::Context::background().withCancel();
  auto client = spawn(ctx);
  ASSERT_TRUE(client);
  // The init-capture copies cancel, because a C++17 lambda cannot capture a structured binding
  // directly.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(150ms);
    cancel();
  });
  auto start = Clock::now();
  auto r = client->Request(ctx, "initialize", Value::object());
  // Joined before the assertions: a failing ASSERT returns early, and destroying a thread that is
  // still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::kCancelled));
  EXPECT_LT(Clock::now() - start, 2s);
  // The server was killed with the context, so closing does not wait for the bound.
  start = Clock::now();
  client->Close();
  EXPECT_LT(Clock::now() - start, 1500ms);
}

// Close shuts the server's input and waits up to codexAppServerCloseTimeout for it to exit, then
// kills it. A normal server is gone within the 2 s, while a lingering one takes the full 2 s and a
// little more. Close reports success either way.
TEST(CodexAppServer, CloseKillsAServerThatIgnoresItsClosedInput) {
  struct Case {
    std::string mode;
    bool killed;
  };
  for (const Case& c : {Case{"", false}, Case{"linger", true}}) {
    CodexSandbox sb;
    codexAppServerCloseTimeout = 2s;
    sb.env.set("FAKE_CODEX_APP_SERVER", c.mode);
    auto client = spawn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Request(base::Context::background(), "initialize", Value::object()));
    auto start = Clock::now();
    EXPECT_TRUE(client->Close());
    auto took = Clock::now() - start;
    if (c.killed) {
      EXPECT_GE(took, 2s);
      EXPECT_LT(took, 3500ms);
    } else {
      EXPECT_LT(took, 2s);
    }
    EXPECT_TRUE(client->Close());  // a second close is a no-op
  }
}

// The failure comes from the spawn call itself, with the path in its text, and not from the first
// request.
TEST(CodexAppServer, SpawnReportsAMissingExecutable) {
  CodexSandbox sb;
  auto c = spawnCodexAppServer(base::Context::background(), sb.path("no-such-codex"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(),
            "start codex app-server: fork/exec " + sb.path("no-such-codex") + ": no such file or directory");
}

}  // namespace
}  // namespace nuvemo::plugin
