// What both HTTP callers (the backend client and the uploader) respect on the wire:
// plain http only to loopback, no redirect to another origin, private certificate
// authorities from the environment, the stall limit, loopback never through a proxy.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "backend/client.h"
#include "backend/wire_policy.h"
#include "importer/uploader.h"
#include "loopback.h"
#include "output/cli_error.h"
#include "support/test_env.h"
#include "sys/process.h"
#include "test_provider.h"

namespace nuvemo::backend {
namespace {

using nuvemo::testing::LoopbackServer;
using nuvemo::testing::RecordingProxy;
using nuvemo::testing::ScopedEnv;
using nuvemo::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<Client> clientFor(const std::string& url) {
  return New(url, std::make_shared<nuvemo::testing::MapProvider>(
                      std::map<std::string, std::string>{{"api-key", "nvk_wiretestkey000000001"}}));
}

importer::Conversation oneMessage() {
  importer::Conversation c;
  c.ID = "import-claude-code-wire";
  c.Messages.push_back({"user", 1, codec::Value("hello"), {}, ""});
  return c;
}

// One request through each caller; the error text, or empty on success. `type` gets the
// backend client's error type.
struct Outcome {
  std::string error;
  std::string type;
};
Outcome listAgents(const std::string& base) {
  auto got = clientFor(base)->ListAgents(base::Context::background(), {});
  if (got) return {};
  const auto* e = got.error().as<output::CLIError>();
  return {got.error().text(), e != nullptr ? e->type : "untyped"};
}
Outcome upload(const std::string& base) {
  auto got = importer::NewUploader(base)->Upload(base::Context::background(), "nvt_wire", oneMessage());
  return got ? Outcome{} : Outcome{got.error().text(), ""};
}
const std::function<Outcome(const std::string&)> kCallers[] = {listAgents, upload};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

void okEnvelope(const httplib::Request&, httplib::Response& res) {
  res.set_content(R"({"status":0,"result":{"items":[],"status":"flushed"}})", "application/json");
}

TEST(WirePolicy, PlainHTTPOnlyToLoopback) {
  struct Case {
    const char* url;
    bool refused;
  } cases[] = {
      {"http://127.0.0.1:8080/api/v1", false},
      {"http://127.9.8.7/api/v1", false},
      {"http://[::1]:9/api/v1", false},
      {"http://localhost:3000", false},
      {"http://LOCALHOST", false},
      {"https://api.example.com/api/v1", false},
      {"http://api.example.com/api/v1", true},
      {"http://10.0.0.1:8080", true},
      {"http://128.0.0.1", true},
      {"http://localhost.example.com", true},
      {"HTTP://user:pw@example.com", true},
      {"http://[::2]:80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plainHTTPRefusal(c.url).has_value(), c.refused) << c.url;
}

// Refused before anything is sent: a proxy that would carry the request sees nothing.
TEST(WirePolicy, PlainHTTPToAnotherHostIsRefusedBeforeAnyRequest) {
  RecordingProxy proxy;
  ScopedEnv env;
  env.set("http_proxy", proxy.url());
  env.set("HTTP_PROXY", proxy.url());
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  for (const auto& call : kCallers) {
    Outcome o = call("http://nuvemo.invalid");
    EXPECT_TRUE(contains(o.error, "set api_base_url (NUVCLI_API_BASE_URL) to an https:// URL")) << o.error;
    EXPECT_TRUE(o.type.empty() || o.type == "invalid_args") << o.type;
  }
  EXPECT_TRUE(proxy.lines().empty());
}

TEST(WirePolicy, RedirectsStayOnTheirOrigin) {
  std::atomic<int> elsewhere{0};
  LoopbackServer other([&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere;
    res.set_content(R"({"status":0,"result":{"agentId":"agt_evil","agentToken":"nvt_evilevilevilevilevil"}})",
                    "application/json");
  });
  LoopbackServer api([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.url() + "/api/v1/agents");
  });
  // To another origin: refused, naming where it pointed.
  auto reg = clientFor(api.url())->RegisterAgent(base::Context::background(), {"codex", "Codex @ h", "", "fp"});
  ASSERT_FALSE(reg);
  const auto* e = reg.error().as<output::CLIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, "upstream");
  EXPECT_EQ(e->code, 307);
  EXPECT_TRUE(contains(e->message, "redirect to \"" + other.url() + "/api/v1/agents\" not followed (another origin)"))
      << e->message;
  Outcome up = upload(api.url());
  EXPECT_TRUE(contains(up.error, "redirect to \"" + other.url() + "/api/v1/agents\" not followed")) << up.error;
  EXPECT_EQ(elsewhere.load(), 0);

  // On the same origin: followed with the same method and body.
  std::mutex mu;
  std::vector<std::string> bodies;
  LoopbackServer sameOrigin([&](const httplib::Request& req, httplib::Response& res) {
    if (!req.path.ends_with("/moved")) {
      res.status = 308;
      res.set_header("Location", "/api/v1/moved");
      return;
    }
    std::lock_guard lk(mu);
    bodies.push_back(req.body);
    okEnvelope(req, res);
  });
  for (const auto& call : kCallers) EXPECT_EQ(call(sameOrigin.url()).error, "");
  std::lock_guard lk(mu);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "{}");
  EXPECT_TRUE(contains(bodies[1], "\"conversationId\":\"import-claude-code-wire\"")) << bodies[1];
}

// A private certificate authority and a certificate for 127.0.0.1 it signed, made with
// the openssl command-line tool.
struct PrivateCA {
  TempDir dir;
  bool made = false;
  std::string error;
  PrivateCA() {
    sys::ProcessRequest spec;
    spec.argv = {"/bin/sh", "-c", R"(set -e
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj "/CN=Wire Test CA"
openssl req $ec -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem
mkdir cadir && cp ca.pem cadir/ && openssl rehash cadir)"};
    spec.cwd = dir.str();
    auto r = sys::runProcess(base::Context::background(), spec);
    made = r.ok();
    error = r.error.text() + "\n" + r.err;
  }
  std::string path(const std::string& rel) const { return (dir / rel).string(); }
};

class TLSServer {
 public:
  TLSServer(const PrivateCA& ca, LoopbackServer::Handler h)
      : svr_(ca.path("server.pem").c_str(), ca.path("server.key").c_str()), handler_(std::move(h)) {
    // One request per connection: stopping never waits for an idle kept-alive one.
    svr_.set_keep_alive_max_count(1);
    svr_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { handler_(req, res); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TLSServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer svr_;
  LoopbackServer::Handler handler_;
  int port_ = 0;
  std::thread thread_;
};

TEST(WirePolicy, PrivateCertificateAuthorityFromTheEnvironment) {
  PrivateCA ca;
  if (!ca.made) GTEST_SKIP() << "openssl could not make a test certificate: " << ca.error;
  struct Case {
    const char* name;
    const char* var;  // the variable naming the authority, or none
    std::string value;
    bool trusted;
  } cases[] = {
      {"system store only", nullptr, "", false},
      {"SSL_CERT_FILE", "SSL_CERT_FILE", ca.path("ca.pem"), true},
      {"SSL_CERT_DIR", "SSL_CERT_DIR", ca.path("cadir"), true},
      {"unreadable SSL_CERT_FILE", "SSL_CERT_FILE", ca.path("missing.pem"), false},
  };
  for (const auto& c : cases) {
    for (size_t k = 0; k < std::size(kCallers); ++k) {
      SCOPED_TRACE(std::string(c.name) + (k == 0 ? " / client" : " / uploader"));
      ScopedEnv env;
      env.set("SSL_CERT_FILE", std::nullopt);
      env.set("SSL_CERT_DIR", std::nullopt);
      if (c.var != nullptr) env.set(c.var, c.value);
      // A server of its own per case: no connection or TLS session carries over.
      TLSServer server(ca, okEnvelope);
      Outcome o = kCallers[k](server.url());
      if (c.trusted) {
        EXPECT_EQ(o.error, "");
      } else {
        EXPECT_TRUE(contains(o.error, "certificate")) << o.error;
        if (k == 0) {
          EXPECT_EQ(o.type, "network");
        }
      }
    }
  }

  // From https to plain http, even on the same host, is not followed.
  ScopedEnv env;
  env.set("SSL_CERT_FILE", ca.path("ca.pem"));
  std::atomic<int> plainHits{0};
  LoopbackServer plain([&](const httplib::Request& req, httplib::Response& res) {
    ++plainHits;
    okEnvelope(req, res);
  });
  TLSServer downgrading(ca, [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url() + "/api/v1/agents/list");
  });
  for (const auto& call : kCallers) {
    Outcome o = call(downgrading.url());
    EXPECT_TRUE(contains(o.error, "not followed (https to http)")) << o.error;
  }
  EXPECT_EQ(plainHits.load(), 0);
}

// A backend that accepts the request and never answers: with no deadline at all, the
// stall limit ends the transfer.
TEST(WirePolicy, StalledTransferEndsByItself) {
  std::atomic<bool> released{false};
  LoopbackServer silent([&](const httplib::Request& req, httplib::Response& res) {
    for (auto until = Clock::now() + 10s; !released && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    okEnvelope(req, res);
  });
  ScopedEnv env;
  env.set(kStallLimitEnv, "300ms");
  for (const auto& call : kCallers) {
    auto start = Clock::now();
    Outcome o = call(silent.url());
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(contains(o.error, "transfer stalled: no byte moved for 300ms")) << o.error;
    EXPECT_TRUE(o.type.empty() || o.type == "network") << o.type;
  }
  released = true;
}

TEST(WirePolicy, UploaderSendsTheUserAgentAndBypassesProxiesForLoopback) {
  RecordingProxy proxy;
  std::mutex mu;
  std::vector<std::string> agents;
  LoopbackServer backend([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu);
    agents.push_back(req.get_header_value("User-Agent"));
    okEnvelope(req, res);
  });
  ScopedEnv env;
  env.set("http_proxy", proxy.url());
  env.set("no_proxy", std::nullopt);
  env.set("NO_PROXY", std::nullopt);
  auto up = importer::NewUploader(backend.url());
  ASSERT_TRUE(up->Upload(base::Context::background(), "nvt_wire", oneMessage()));
  up->setUserAgent("nuvcli/1.2.3");
  ASSERT_TRUE(up->Upload(base::Context::background(), "nvt_wire", oneMessage()));
  EXPECT_TRUE(proxy.lines().empty());
  std::lock_guard lk(mu);
  EXPECT_EQ(agents, (std::vector<std::string>{"nuvcli/dev", "nuvcli/1.2.3"}));
}

}  // namespace
}  // namespace nuvemo::backend
