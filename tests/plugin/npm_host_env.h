#pragma once
// A sandbox for the hosts whose plugin comes from npm: the fake npm with a global root and a
// "registry" folder it installs from, the fake claude, and a PATH that holds no real npm.
#include <filesystem>
#include <string>
#include <vector>

#include "base/strings.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin::testutil {

inline std::string fakeTool(const std::string& name) { return std::string(NUVEMO_FAKES_DIR) + "/" + name; }

class NpmSandbox : public Sandbox {
 public:
  NpmSandbox() {
    // Only the tools the fakes themselves need, so the machine's own npm is never found.
    std::filesystem::create_directories(path("toolbin"));
    for (const char* tool : {"python3", "sh", "rm", "mkdir", "cp"}) {
      std::filesystem::create_symlink(std::string("/usr/bin/") + tool, path("toolbin/") + tool);
    }
    withNpm(true);
    npmRoot = path("npm-global/lib/node_modules");
    std::filesystem::create_directories(npmRoot);
    env.set("FAKE_NPM_ROOT", npmRoot);
    env.set("FAKE_NPM_PACKAGES", path("registry"));
    env.set("FAKE_NPM_LOG", path("npm.log"));
    env.set("NUVCLI_CLAUDE_CMD", fakeTool("claude"));
    env.set("FAKE_CLAUDE_LOG", path("claude.log"));
    for (const char* v : {"FAKE_NPM_EXIT", "FAKE_NPM_ROOT_EXIT", "FAKE_CLAUDE_FAIL", "NUVCLI_CLAUDE_PLUGIN_SOURCE",
                          "NUVCLI_KIMICODE_PLUGIN_SOURCE", "NUVCLI_KIMICODE_CONFIG_DIR", "NUVCLI_KIMICODE_CMD",
                          "NUVCLI_SKIP_CLAUDE_LIST"}) {
      env.set(v, std::nullopt);
    }
  }

  // The fake npm first on PATH, or no npm at all.
  void withNpm(bool on) {
    env.set("PATH", on ? std::string(NUVEMO_FAKES_DIR) + ":" + path("toolbin") : path("toolbin"));
  }

  // A Claude Code marketplace directory holding the nuvemo plugin at `version`; with
  // `mcp` the plugin declares its MCP server.
  std::string writeClaudePayload(const std::string& dir, const std::string& version, bool mcp = true) const {
    std::filesystem::remove_all(dir);
    nuvemo::testing::writeFile(dir + "/.claude-plugin/marketplace.json",
                               R"({"name": "nuvemo", "owner": {"name": "Nuvemo"}, "plugins": [{"name": "nuvemo", )"
                               R"("source": "./plugins/nuvemo", "version": ")" +
                                   version + R"("}]})");
    nuvemo::testing::writeFile(dir + "/plugins/nuvemo/.claude-plugin/plugin.json",
                               R"({"name": "nuvemo", "version": ")" + version + R"("})");
    if (mcp) {
      nuvemo::testing::writeFile(dir + "/plugins/nuvemo/.mcp.json",
                                 R"({"mcpServers": {"nuvemo": {"command": "nuvemo-runtime", "args": ["mcp"]}}})");
    }
    return dir;
  }

  void clearLogs() const {
    std::filesystem::remove(path("claude.log"));
    std::filesystem::remove(path("npm.log"));
  }

  std::string npmRoot;
};

}  // namespace nuvemo::plugin::testutil
