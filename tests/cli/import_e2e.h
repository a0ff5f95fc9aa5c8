#pragma once
// The fixture of the import end-to-end tests: a sandbox home with real session files, the
// executable as a child process (under a pseudo-terminal where prompts are involved), the
// dev backend on the loopback interface and a fake `hermes` script.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "backend/loopback.h"
#include "codec/json.h"
#include "support/test_env.h"

namespace nuvemo::testing {

namespace fs = std::filesystem;
using codec::Value;

inline const std::string kKey = "nvk_importe2etestkey0001";

inline std::string isoDay(int day) { return "2025-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day); }

class ImportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(backend_.port(), 0) << backend_.firstLine();
    token_ = registerAgent("claude-code");
    writeFile(home_ / ".claude/nuvemo.env", "NUVEMO_AGENT_TOKEN=" + token_ + "\n", 0600);
    fs::create_directories(home_ / "tmp");
    fs::create_directories(home_ / ".hermes");
  }

  std::string registerAgent(const std::string& platform) {
    httplib::Client cli("127.0.0.1", backend_.port());
    httplib::Headers h{{"Authorization", "Bearer " + kKey}};
    auto res = cli.Post("/api/v1/agents", h, R"({"platform":")" + platform + R"(","machineFingerprint":"fp"})",
                        "application/json");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return "";
    auto v = codec::parseJSON(res->body);
    return v ? v->find("result")->getString("agentToken") : "";
  }

  void setFaults(const std::string& json) {
    httplib::Client cli("127.0.0.1", backend_.port());
    auto res = cli.Post("/debug/faults", json, "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }

  // The conversations the backend holds, by id.
  Value conversations() {
    httplib::Client cli("127.0.0.1", backend_.port());
    auto res = cli.Get("/debug/state");
    EXPECT_TRUE(res);
    auto v = codec::parseJSON(res ? res->body : "{}");
    const Value* c = v ? v->find("conversations") : nullptr;
    return c ? *c : Value::object();
  }

  // A Claude Code transcript started on 2025-05-<day> at 10:00 UTC, its file time that day.
  fs::path claudeSession(const std::string& project, const std::string& name, int day, int messages = 2) {
    fs::path p = home_ / ".claude/projects" / project / (name + ".jsonl");
    std::string lines;
    for (int i = 0; i < messages; ++i) {
      std::string role = i % 2 == 0 ? "user" : "assistant";
      lines += R"({"sessionId":")" + name + R"(","type":")" + role + R"(","message":{"role":")" + role +
               R"(","content":"message )" + std::to_string(i) + R"("},"timestamp":")" + isoDay(day) + "T10:00:0" +
               std::to_string(i % 10) + "Z\"}\n";
    }
    writeFile(p, lines);
    std::chrono::sys_seconds t = std::chrono::sys_days{std::chrono::year{2025} / 5 / day} + std::chrono::hours{11};
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(t));
    return p;
  }

  std::map<std::string, std::string> env() {
    return {{"NUVCLI_API_BASE_URL", backend_.url()},
            {"NUVCLI_API_KEY", kKey},
            {"HERMES_HOME", (home_ / ".hermes").string()},
            {"NUVCLI_HERMES_CMD", std::string(NUVEMO_FAKES_DIR) + "/hermes-export"},
            {"FAKE_HERMES_EXPORT_SRC", (home_ / "hermes-export.jsonl").string()},
            {"FAKE_HERMES_CALLS", (home_ / "hermes-calls.log").string()}};
  }

  // The sandbox's environment, the fixture's variables, then `extra`.
  RunOptions options(const std::map<std::string, std::string>& extra = {}) {
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    for (auto& [k, v] : env()) opts.env[k] = v;
    for (auto& [k, v] : extra) opts.env[k] = v;
    return opts;
  }

  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}, bool tty = false,
                const std::string& input = "") {
    RunOptions opts = options(extra);
    opts.stdoutIsTTY = tty;
    opts.stdinData = input;
    std::vector<std::string> argv{NUVEMO_EXE, "import", "conversations"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, opts);
  }

  TempDir home_;
  DevBackend backend_{{"--api-key", kKey}};
  std::string token_;
};

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A decoded JSON number, whatever form the decoder kept it in; -1 when absent.
inline int64_t num(const Value* v) {
  if (v == nullptr) return -1;
  switch (v->kind()) {
    case Value::Kind::Int: return v->asInt();
    case Value::Kind::Uint: return static_cast<int64_t>(v->asUint());
    case Value::Kind::Double: return static_cast<int64_t>(v->asDouble());
    case Value::Kind::Number: return std::stoll(v->asNumberText().text);
    default: return -1;
  }
}

}  // namespace nuvemo::testing
