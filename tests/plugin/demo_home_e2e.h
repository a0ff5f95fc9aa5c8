#pragma once
// The demo's home (scripts/demo-home.sh) with all twelve agent hosts in a sandbox, and the
// built executable run against the dev backend with exactly the variables the demo sets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "helper_e2e.h"

namespace nuvemo::plugin::testutil {

inline const std::vector<std::string> kHosts{"claude-code", "claude-desktop", "codex",    "cursor",   "devin",
                                             "dsh",         "hermes",         "kimicode", "openclaw", "opencode",
                                             "tansy",       "workbuddy"};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The demo's home inside the sandbox, run with exactly the variables the demo sets.
struct AllHostsE2E : HelperE2E {
  std::string demoHome = path("home");

  AllHostsE2E() { timeoutSeconds = 120; }

  void SetUp() override {
    ASSERT_GT(be.port(), 0) << be.firstLine();
    nuvemo::testing::RunOptions opts;
    opts.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.str()}};
    auto made = nuvemo::testing::runProcess(
        {"/bin/bash", std::string(NUVEMO_SOURCE_DIR) + "/scripts/demo-home.sh", demoHome}, opts);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    std::ifstream lines(demoHome + "/demo.env");
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ASSERT_EQ(env["HOME"], std::filesystem::canonical(demoHome).string());
    env["NUVCLI_API_KEY"] = kKey;
    env["NUVCLI_API_BASE_URL"] = be.url();
    env["TMPDIR"] = home.str();
  }

  std::map<std::string, std::string> runEnv(const std::string&) const override { return env; }

  // Each platform's entry of `plugin list`.
  std::map<std::string, codec::Value> listed() {
    nuvemo::testing::RunResult r = run({"plugin", "list", "--format", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, codec::Value> byPlatform;
    codec::Value v = json(r);
    if (const codec::Value* data = v.find("data")) {
      for (const auto& p : data->find("platforms")->asArray()) byPlatform[p.getString("platform")] = p;
    }
    return byPlatform;
  }

  codec::Value backendTree() {
    auto v = codec::parseJSON(backendState());
    EXPECT_TRUE(v);
    return v ? *v : codec::Value::object();
  }

  std::string file(const std::string& rel) { return nuvemo::testing::readFile(std::filesystem::path(demoHome) / rel); }
};

}  // namespace nuvemo::plugin::testutil

// The names the demo-home tests share.
namespace nuvemo::plugin {
namespace fs = std::filesystem;
using codec::Value;
using nuvemo::testing::RunResult;
using testutil::AllHostsE2E;
using testutil::contains;
using testutil::kHosts;
}  // namespace nuvemo::plugin
