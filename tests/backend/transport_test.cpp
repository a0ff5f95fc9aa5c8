#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "backend/client.h"
#include "backend/transport.h"
#include "codec/json.h"
#include "loopback.h"
#include "output/cli_error.h"
#include "support/test_env.h"
#include "test_provider.h"

namespace nuvemo::backend {
namespace {

using nuvemo::testing::LoopbackServer;
using nuvemo::testing::MapProvider;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::shared_ptr<Client> clientFor(const std::string& url) {
  return New(url,
             std::make_shared<MapProvider>(std::map<std::string, std::string>{{"api-key", "nvk_test_key_0123456789"}}));
}

const output::CLIError* cliErrorOf(const base::Result<std::vector<Agent>>& r) {
  return r ? nullptr : r.error().as<output::CLIError>();
}

// A server that starts an answer and then stalls until the test releases it.
class StallingServer {
 public:
  explicit StallingServer(bool sendHead)
      : server_([this, sendHead](const httplib::Request&, httplib::Response& res) {
          auto stall = [this] {
            while (!released_) std::this_thread::sleep_for(milliseconds(5));
          };
          if (!sendHead) {
            stall();
            res.set_content(R"({"status":0})", "application/json");
            return;
          }
          res.set_content_provider(1000, "application/json", [stall](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write(R"({"status":0,)", 12);
            stall();
            return false;
          });
        }) {}
  ~StallingServer() { released_ = true; }
  std::string url() const { return server_.url(); }
  void release() { released_ = true; }

 private:
  std::atomic<bool> released_{false};
  LoopbackServer server_;
};

TEST(Transport, CancelMidTransferReturnsPromptly) {
  for (bool sendHead : {false, true}) {
    StallingServer server(sendHead);
    auto client = clientFor(server.url());
    auto [ctx, cancel] = base::Context::background().withCancel();
    auto pending = std::async(std::launch::async, [&, ctx = ctx] { return client->ListAgents(ctx, {}); });
    std::this_thread::sleep_for(milliseconds(200));
    auto cancelledAt = Clock::now();
    cancel();
    auto got = pending.get();
    auto took = Clock::now() - cancelledAt;
    server.release();
    EXPECT_LT(took, milliseconds(500)) << "sendHead=" << sendHead;
    const auto* e = cliErrorOf(got);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, "cancelled");
    EXPECT_EQ(e->message, "request cancelled");
    EXPECT_EQ(output::exitCodeFor(e->type), 130);
  }
}

TEST(Transport, SlowServerPastTheDeadline) {
  StallingServer server(false);
  auto client = clientFor(server.url());
  auto [ctx, stop] = base::Context::background().withTimeout(milliseconds(300));
  auto start = Clock::now();
  auto got = client->ListAgents(ctx, {});
  auto took = Clock::now() - start;
  server.release();
  stop();
  EXPECT_LT(took, milliseconds(1300));
  const auto* e = cliErrorOf(got);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "cancelled");
  EXPECT_EQ(e->message, "request deadline exceeded");
}

TEST(Transport, SilentServerTripsTheHeaderTimeout) {
  StallingServer server(false);
  HTTPRequest req{"POST", server.url() + "/api/v1/x", {}, "t", "{}", true, milliseconds(200)};
  auto start = Clock::now();
  auto got = perform(base::Context::background(), req, 1024);
  auto took = Clock::now() - start;
  server.release();
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().timedOut);
  EXPECT_NE(got.error().err.text().find("timeout awaiting response headers"), std::string::npos)
      << got.error().err.text();
  EXPECT_LT(took, milliseconds(1300));
}

TEST(Transport, AlreadyCancelledSendsNothing) {
  std::atomic<int> hits{0};
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(R"({"status":0})", "application/json");
  });
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  auto got = clientFor(server.url())->ListAgents(ctx, {});
  ASSERT_NE(cliErrorOf(got), nullptr);
  EXPECT_EQ(cliErrorOf(got)->message, "request cancelled");
  EXPECT_EQ(hits.load(), 0);
}

TEST(Transport, ConnectionRefusedIsNetwork) {
  int port = nuvemo::testing::closedPort();
  auto got = clientFor("http://127.0.0.1:" + std::to_string(port))->ListAgents(base::Context::background(), {});
  const auto* e = cliErrorOf(got);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "network");
  EXPECT_EQ(e->message, "Network error contacting Nuvemo");
  EXPECT_EQ(e->hint, "Check your network and retry");
  EXPECT_EQ(e->detail.getString("host"), "127.0.0.1:" + std::to_string(port));
  EXPECT_NE(e->detail.getString("cause").find("/api/v1/agents/list"), std::string::npos)
      << e->detail.getString("cause");
  EXPECT_EQ(output::exitCodeFor(e->type), 4);
}

TEST(Transport, BodyCutShortIsReadFailure) {
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(R"({"status":0,)", 12);
      return false;  // the connection closes with 988 bytes missing
    });
  });
  auto got = clientFor(server.url())->ListAgents(base::Context::background(), {});
  const auto* e = cliErrorOf(got);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "network");
  EXPECT_EQ(e->detail.getString("cause").rfind("read body: ", 0), 0u) << e->detail.getString("cause");
}

TEST(Transport, KeepAliveConnectionIsReused) {
  std::mutex mu;
  std::vector<int> ports;
  LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
    res.set_content(R"({"status":0})", "application/json");
  });
  // Two clients of the same process share the pool, as the frame's and a service's would.
  auto a = clientFor(server.url());
  auto b = clientFor(server.url());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(a->ListAgents(base::Context::background(), {}));
    ASSERT_TRUE(b->ListAgents(base::Context::background(), {}));
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(ports.size(), 6u);
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u);
}

TEST(Transport, ParallelCallsFromManyThreads) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    auto body = codec::parseJSON(req.body);
    std::string platform = body ? body->getString("platform") : "";
    res.set_content(
        R"({"status":0,"result":{"items":[{"id":"agt_)" + platform + R"(","platform":")" + platform + R"("}]}})",
        "application/json");
  });
  auto client = clientFor(server.url());
  std::vector<std::future<std::string>> results;
  for (int t = 0; t < 8; ++t) {
    results.push_back(std::async(std::launch::async, [&client, t] {
      std::string failures;
      for (int i = 0; i < 10; ++i) {
        std::string platform = "p" + std::to_string(t) + "_" + std::to_string(i);
        auto got = client->ListAgents(base::Context::background(), {platform, ""});
        if (!got || got->size() != 1 || got->front().platform != platform) failures += platform + " ";
      }
      return failures;
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), "");
}

// Transfers share one multi handle that a waiting caller drives: the first caller must
// return with its own answer, not stay to drive a slower transfer, which another caller
// then takes over to its end.
TEST(Transport, AnEarlyAnswerReturnsWhileASlowerTransferGoesOn) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    auto body = codec::parseJSON(req.body);
    std::string platform = body ? body->getString("platform") : "";
    std::this_thread::sleep_for(milliseconds(platform == "slow" ? 800 : 150));
    res.set_content(
        R"({"status":0,"result":{"items":[{"id":"agt_)" + platform + R"(","platform":")" + platform + R"("}]}})",
        "application/json");
  });
  auto client = clientFor(server.url());
  auto call = [&client](const std::string& platform) {
    auto start = Clock::now();
    auto got = client->ListAgents(base::Context::background(), {platform, ""});
    EXPECT_TRUE(got && got->size() == 1 && got->front().platform == platform) << platform;
    return Clock::now() - start;
  };
  auto fast = std::async(std::launch::async, call, "fast");
  std::this_thread::sleep_for(milliseconds(50));
  auto slow = std::async(std::launch::async, call, "slow");
  ASSERT_EQ(fast.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(fast.get(), milliseconds(600));
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_GE(slow.get(), milliseconds(800));
}

TEST(Transport, ProxyFromTheEnvironmentButNeverForLoopback) {
  std::mutex mu;
  std::vector<std::string> proxied;
  LoopbackServer proxy([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    proxied.push_back(req.get_header_value("Host"));
    res.set_content(R"({"status":0})", "application/json");
  });
  std::atomic<int> direct{0};
  LoopbackServer backend([&](const httplib::Request&, httplib::Response& res) {
    ++direct;
    res.set_content(R"({"status":0})", "application/json");
  });
  // Another host goes through the proxy; plain http may go only to loopback, so the
  // proxy sees the tunnel request for https and then hangs up.
  nuvemo::testing::RecordingProxy tunnel;
  nuvemo::testing::ScopedEnv env;
  env.set("http_proxy", proxy.url());
  env.set("https_proxy", tunnel.url());
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  EXPECT_FALSE(clientFor("https://nuvemo.invalid")->ListAgents(base::Context::background(), {}));
  ASSERT_TRUE(clientFor(backend.url())->ListAgents(base::Context::background(), {}));
  std::lock_guard lock(mu);
  EXPECT_TRUE(proxied.empty());
  ASSERT_EQ(tunnel.lines().size(), 1u);
  EXPECT_EQ(tunnel.lines()[0], "CONNECT nuvemo.invalid:443 HTTP/1.1");
  EXPECT_EQ(direct.load(), 1);
}

}  // namespace
}  // namespace nuvemo::backend
