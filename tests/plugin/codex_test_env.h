#pragma once
// A sandbox for the Codex tests: the fake codex as the Codex CLI, its home in a temp dir,
// its invocation and app-server logs, and short app-server bounds restored afterwards.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "plugin/hosts/codex/codex_apprpc.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin::testutil {

inline std::string fake(const std::string& name) { return std::string(NUVEMO_FAKES_DIR) + "/" + name; }

class CodexSandbox : public Sandbox {
 public:
  CodexSandbox() : savedRequest_(codexAppServerRequestTimeout), savedClose_(codexAppServerCloseTimeout) {
    codexHome = path("codex-home");
    std::filesystem::create_directories(codexHome);
    env.set("CODEX_HOME", codexHome);
    env.set("NUVCLI_CODEX_CMD", fake("codex"));
    env.set("FAKE_CODEX_LOG", path("codex.log"));
    env.set("FAKE_CODEX_RPC_LOG", path("rpc.log"));
    for (const char* v : {"FAKE_CODEX_FAIL", "FAKE_CODEX_APP_SERVER", "FAKE_CODEX_PLUGIN_VERSION", "FAKE_NODE_VERSION",
                          "FAKE_RUNTIME_DOCTOR_FAIL"}) {
      env.set(v, std::nullopt);
    }
  }
  ~CodexSandbox() {
    codexAppServerRequestTimeout = savedRequest_;
    codexAppServerCloseTimeout = savedClose_;
  }

  std::string configPath() const { return codexHome + "/config.toml"; }
  void clearLogs() const {
    std::filesystem::remove(path("codex.log"));
    std::filesystem::remove(path("rpc.log"));
  }

  std::string codexHome;

 private:
  std::chrono::milliseconds savedRequest_, savedClose_;
};

}  // namespace nuvemo::plugin::testutil
