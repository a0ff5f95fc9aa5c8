#pragma once
// Shared helpers of the plugin tests: a sandbox home and replaced package settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/toolkit/settings.h"
#include "plugin/types.h"
#include "support/test_env.h"

namespace nuvemo::plugin::testutil {

// HOME, XDG folders and host overrides pointed into a temp dir; the notice stream and
// the OS name captured, all restored at the end of the test.
class Sandbox {
 public:
  explicit Sandbox(std::string goos = "linux") {
    savedGOOS_ = runtimeGOOSFn;
    savedNotice_ = configNoticeWriter;
    runtimeGOOSFn = [goos] { return goos; };
    configNoticeWriter = [this]() -> std::ostream& { return notices; };
    env.set("HOME", dir.str());
    env.set("XDG_CONFIG_HOME", (dir / ".config").string());
    for (const char* v : {"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR",
                          "NUVCLI_WORKBUDDY_CONFIG_DIR",
                          "NUVCLI_WORKBUDDY_APP_PATH",
                          "NUVEMO_RUNTIME_CMD",
                          "NUVCLI_CODEX_CONFIG_DIR",
                          "CODEX_HOME",
                          "OPENCLAW_CONFIG_DIR",
                          "NUVCLI_TANSY_CONFIG_DIR",
                          "CLAUDE_CONFIG_DIR",
                          "KIMI_CODE_HOME",
                          "APPDATA",
                          "AppData",
                          "NUVCLI_NODE_CMD",
                          "NUVCLI_DSH_COMMAND",
                          "NUVCLI_DSH_PNPM_VERSION",
                          "NUVCLI_CURSOR_CONFIG_DIR",
                          "NUVCLI_DEVIN_CONFIG_DIR",
                          "NUVCLI_OPENCODE_CONFIG_DIR",
                          "DSH_HOME",
                          "NUVCLI_DSH_MEMORY_COMMAND",
                          "NUVCLI_DSH_NATIVE_PACKAGE_PATH",
                          "NUVCLI_DSH_PNPM_DIR",
                          "NUVCLI_DSH_COREPACK_PATH"}) {
      env.set(v, std::nullopt);
    }
    env.set("PATH", "/usr/bin:/bin");
  }
  ~Sandbox() {
    runtimeGOOSFn = savedGOOS_;
    configNoticeWriter = savedNotice_;
  }
  void setGOOS(std::string goos) {
    runtimeGOOSFn = [goos] { return goos; };
  }
  std::string path(const std::string& rel) const { return (dir / rel).string(); }
  // The non-empty lines of a file in the sandbox (a fake tool's log); none when absent.
  std::vector<std::string> logLines(const std::string& name) const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(path(name))) return out;
    for (auto& l : base::split(nuvemo::testing::readFile(path(name)), "\n")) {
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }

  nuvemo::testing::TempDir dir;
  nuvemo::testing::ScopedEnv env;
  std::ostringstream notices;

 private:
  std::function<std::string()> savedGOOS_;
  std::function<std::ostream&()> savedNotice_;
};

// The CLIError inside an error, or an empty one.
inline output::CLIError cliErr(const base::Error& e) {
  const output::CLIError* ce = e.as<output::CLIError>();
  return ce != nullptr ? *ce : output::CLIError{};
}

inline std::string opOf(const base::Error& e) { return cliErr(e).detail.getString("op"); }

// A host file read back as a tree (null when it does not parse).
inline codec::Value parsedFile(const std::string& path) {
  auto v = codec::parseJSON(nuvemo::testing::readFile(path));
  EXPECT_TRUE(v) << path;
  return v ? *v : codec::Value();
}

// One install as the service runs it: plan, then commit with the backend's values.
inline base::Result<WriteResult> planAndCommit(Writer& w, const std::string& configPath, const WriteParams& params) {
  auto plan = w.Plan(base::Context::background(), configPath);
  if (!plan) return base::fail(plan.error());
  return w.Commit(base::Context::background(), &*plan, params);
}

}  // namespace nuvemo::plugin::testutil

// The names most plugin tests open with.
namespace nuvemo::plugin {
namespace fs = std::filesystem;
using nuvemo::testing::readFile;
using nuvemo::testing::writeFile;
inline const base::Context kCtx = base::Context::background();
}  // namespace nuvemo::plugin
