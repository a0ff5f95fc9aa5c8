#pragma once
// The built executable driven end to end: a sandbox home, the dev backend on loopback, the
// helper run as a child process and its JSON output parsed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "codec/json.h"
#include "dev_backend.h"
#include "support/test_env.h"

namespace nuvemo::plugin::testutil {

struct HelperE2E : ::testing::Test {
  nuvemo::testing::TempDir home;
  nuvemo::testing::DevBackend be{{"--api-key", kKey}};
  // Set by a fixture for all its runs, over the sandbox's own variables.
  std::map<std::string, std::string> env;
  int timeoutSeconds = 60;

  HelperE2E() { std::filesystem::create_directories(path("tmp")); }

  std::string path(const std::string& rel) const { return (home / rel).string(); }

  // The whole environment of a run against url: HOME, the XDG folders and TMPDIR in the
  // sandbox, the system's own tools, the API key, then env.
  virtual std::map<std::string, std::string> runEnv(const std::string& url) const {
    auto vars = nuvemo::testing::sandboxEnv(home.str());
    vars["PATH"] = "/usr/bin:/bin";
    vars["NUVCLI_API_KEY"] = kKey;
    vars["NUVCLI_API_BASE_URL"] = url;
    for (const auto& [k, v] : env) vars[k] = v;
    return vars;
  }

  nuvemo::testing::RunResult runAt(const std::string& url, std::vector<std::string> args,
                                   const std::string& stdinData = "", bool tty = false) {
    nuvemo::testing::RunOptions opts;
    opts.env = runEnv(url);
    opts.stdinData = stdinData;
    opts.stdoutIsTTY = tty;
    opts.timeoutSeconds = timeoutSeconds;
    args.insert(args.begin(), NUVEMO_EXE);
    return nuvemo::testing::runProcess(args, opts);
  }
  nuvemo::testing::RunResult run(std::vector<std::string> args) { return runAt(be.url(), std::move(args)); }

  // The output as a tree; a failure and null when it is not JSON.
  codec::Value json(const nuvemo::testing::RunResult& r) const {
    auto v = codec::parseJSON(r.out);
    EXPECT_TRUE(v) << r.out << r.err;
    return v ? *v : codec::Value();
  }

  // The dev backend's whole state as it serves it; empty when it does not answer.
  std::string backendState() const {
    httplib::Client c("127.0.0.1", be.port());
    auto res = c.Get("/debug/state");
    return res ? res->body : "";
  }

  // Platforms the backend has registered agents for.
  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    auto state = codec::parseJSON(backendState());
    if (!state || state->find("agents") == nullptr) return out;
    for (const auto& a : state->find("agents")->asArray()) out.push_back(a.getString("platform"));
    return out;
  }
};

}  // namespace nuvemo::plugin::testutil
