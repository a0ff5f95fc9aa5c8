// Requests to a backend that speaks HTTP/2 over TLS share one connection as streams, from
// however many threads they come. The server is Node.js's own http2 module; the test skips
// where node or openssl is not installed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/transport.h"
#include "codec/json.h"
#include "loopback.h"
#include "support/test_env.h"
#include "sys/lookpath.h"

namespace nuvemo::backend {
namespace {

TEST(Transport, Http2RequestsFromManyThreadsShareOneConnection) {
  auto node = sys::lookPath("node");
  auto openssl = sys::lookPath("openssl");
  if (!node || !openssl) GTEST_SKIP() << "needs node and openssl on PATH for an HTTP/2 server";
  testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  testing::RunOptions opts;
  opts.env = testing::sandboxEnv(dir.str());
  testing::RunResult made =
      testing::runProcess({*openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"},
                          opts);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  testing::DevBackend server(testing::DevBackend::Command{
      {*node, std::string(NUVEMO_SOURCE_DIR) + "/tests/backend/http2_server.js", cert, key, "100"}});
  ASSERT_GT(server.port(), 0) << server.firstLine();
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  testing::ScopedEnv env;
  env.set("SSL_CERT_FILE", cert);

  constexpr int kThreads = 12;
  std::vector<int> statuses(kThreads, 0);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        HTTPRequest req;
        req.method = "POST";
        req.url = base + "/api/v1/mem/agent-memory";
        req.headers = {"Content-Type: application/json"};
        req.body = R"({"pad":")" + std::string(64 << 10, 'x') + R"("})";
        req.hasBody = true;
        auto r = perform(base::Context::background(), req, 4096);
        statuses[static_cast<size_t>(i)] = r ? r->status : -1;
      });
    }
    for (auto& t : threads) t.join();
  }
  for (int s : statuses) EXPECT_EQ(s, 200);

  HTTPRequest get;
  get.method = "GET";
  get.url = base + "/stats";
  auto r = perform(base::Context::background(), get, 4096);
  ASSERT_TRUE(r) << r.error().err.text();
  auto stats = codec::parseJSON(r->body);
  ASSERT_TRUE(stats && stats->isObject()) << r->body;
  auto count = [&](const char* name) {
    const codec::Value* v = stats->find(name);
    return v ? std::stoll(codec::writeJSON(*v)) : -1;
  };
  EXPECT_EQ(count("requests"), kThreads);
  EXPECT_EQ(count("http1"), 0);
  // The answers took 100 ms each, so the requests overlapped, and all went as streams of
  // one connection.
  EXPECT_GT(count("peakInFlight"), 1);
  EXPECT_EQ(count("connections"), 1);
}

}  // namespace
}  // namespace nuvemo::backend
