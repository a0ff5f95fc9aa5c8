// The built executable against a backend that refuses, lies or stalls: what the desktop
// app can read from the output, what the terminal shows and what the import state keeps.
#include "cli/import_e2e.h"

namespace nuvemo::testing {
namespace {

// 16 characters after the prefix: the shortest key the program accepts.
const std::string kEchoedKey = "nvk_abcdefghijklmnop";

class HostileBackend : public ImportE2E {
 protected:
  RunResult pluginList() {
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    for (auto& [k, v] : env()) opts.env[k] = v;
    return runProcess({NUVEMO_EXE, "plugin", "list", "--format", "json"}, opts);
  }

  std::string stateText() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (e.path().filename().string().rfind("conversations_import_state", 0) == 0) all += readFile(e.path());
    }
    return all;
  }
};

// The local rows stay and the exit code stays 0, but the envelope says why no cloud agent
// is shown; what the server said reaches the terminal escaped and masked.
TEST_F(HostileBackend, PluginListCarriesTheCloudError) {
  // JSON escapes inside the body the backend sends: ESC and BEL reach the envelope's error.
  const std::string hostile =
      "key " + kEchoedKey + " rejected \\\\u001b]0;owned\\\\u0007\\\\u001b]52;c;ZXZpbA==\\\\u0007";
  struct Case {
    std::string name;
    std::string faults;
    std::string type;  // empty: no cloud error
    int64_t code;
    std::string message;
  } cases[] = {
      {"healthy", R"({"faults":[]})", "", 0, ""},
      {"key rejected",
       R"({"faults":[{"path":"/api/v1/agents/list","status":401,"body":"{\"status\":30001,\"error\":\")" + hostile +
           R"(\"}"}]})",
       "auth", 30001, "key nvk_abcd_REDACTED rejected \\x1b]0;owned\\x07\\x1b]52;c;ZXZpbA==\\x07"},
      {"key refused without envelope", R"({"faults":[{"path":"/api/v1/agents/list","status":403,"html":true}]})",
       "auth", 0, "unauthorized"},
      {"backend failing", R"({"faults":[{"path":"/api/v1/agents/list","status":502,"html":true}]})", "upstream", 502,
       "Bad Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setFaults(c.faults);
    RunResult r = pluginList();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    auto v = codec::parseJSON(r.out);
    ASSERT_TRUE(v) << r.out;
    EXPECT_EQ(v->find("data")->find("platforms")->asArray().size(), 12u);
    const Value* meta = v->find("meta");
    ASSERT_NE(meta, nullptr) << r.out;
    EXPECT_EQ(num(meta->find("count")), 12);
    const Value* cloud = meta->find("cloudError");
    if (c.type.empty()) {
      EXPECT_EQ(cloud, nullptr) << r.out;
      EXPECT_FALSE(contains(r.err, "warning:")) << r.err;
      continue;
    }
    ASSERT_NE(cloud, nullptr) << r.out;
    EXPECT_EQ(cloud->getString("type"), c.type);
    EXPECT_EQ(num(cloud->find("code")), c.code == 0 ? -1 : c.code);
    EXPECT_EQ(cloud->getString("message"), c.message);
    EXPECT_TRUE(contains(r.err, "warning: could not read registered cloud agents: " + c.type + ": " + c.message))
        << r.err;
    for (const std::string& out : {r.out, r.err}) {
      EXPECT_FALSE(contains(out, "\x1b")) << out;
      EXPECT_FALSE(contains(out, kEchoedKey)) << out;
    }
  }
}

// A 200 that carries an error, or a web page instead of the backend's answer, fails the
// session; a later healthy run uploads exactly those.
TEST_F(HostileBackend, ErrorAnswersIn2xxAreFailuresThatALaterRunRepairs) {
  for (int d = 1; d <= 3; ++d) claudeSession("-p", "s" + std::to_string(d), d);
  setFaults(
      R"({"faults":[{"path":"/api/v1/mem/agent-memory","status":200,"errno":30003,"error":"invalid or rotated agent token )" +
      kEchoedKey + R"(","times":1},{"path":"/api/v1/mem/agent-memory","status":200,"html":true,"times":1}]})");
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt", "--jobs", "1", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(
      contains(r.out, "agent-memory POST 200: auth: invalid or rotated agent token nvk_abcd_REDACTED (status 30003)"))
      << r.out;
  EXPECT_TRUE(contains(r.out, R"(agent-memory POST 200: unexpected content type "text/html")")) << r.out;
  EXPECT_TRUE(contains(r.out, "2 of 3 session(s) failed to upload")) << r.out;
  EXPECT_FALSE(contains(r.out + stateText(), kEchoedKey));
  EXPECT_EQ(conversations().asObject().size(), 1u);

  setFaults(R"({"faults":[]})");
  RunResult again = run({"run", "--platform", "claude-code", "--no-prompt", "--format", "json"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_TRUE(contains(again.err, "skipped 1 previously imported session(s)")) << again.err;
  EXPECT_EQ(conversations().asObject().size(), 3u);
}

// Without any time limit, a backend that takes the upload and never answers cannot hold
// the import forever.
TEST_F(HostileBackend, SilentBackendWithoutTimeoutEndsByItself) {
  claudeSession("-p", "s1", 1);
  setFaults(R"({"faults":[{"path":"/api/v1/mem/agent-memory","delayMs":30000,"times":1}]})");
  RunResult r = run({"run", "--platform", "claude-code", "--no-prompt", "--timeout", "0", "--format", "json"},
                    {{"NUVCLI_HTTP_STALL_LIMIT", "500ms"}});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "transfer stalled: no byte moved for 500ms")) << r.out;
  EXPECT_TRUE(contains(r.out, "1 of 1 session(s) failed to upload")) << r.out;
}

// An http:// API base on another host would carry the account key and agent tokens in
// clear text: the commands that send them refuse before anything leaves, and a proxy that
// would carry such a request sees nothing.
TEST_F(HostileBackend, PlainHTTPToAnotherHostIsRefusedBeforeSending) {
  claudeSession("-p", "s1", 1);
  fs::create_directories(home_ / "claude");
  RecordingProxy proxy;
  const std::map<std::string, std::string> extra{{"NUVCLI_API_BASE_URL", "http://nuvemo.invalid"},
                                                 {"http_proxy", proxy.url()},
                                                 {"HTTP_PROXY", proxy.url()},
                                                 {"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", (home_ / "claude").string()}};
  const std::vector<std::string> commands[] = {
      {"plugin", "install", "claude-desktop", "--no-prompt", "--format", "json"},
      {"import", "conversations", "run", "--platform", "claude-code", "--no-prompt", "--format", "json"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    for (auto& [k, v] : env()) opts.env[k] = v;
    for (auto& [k, v] : extra) opts.env[k] = v;
    std::vector<std::string> argv{NUVEMO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = runProcess(argv, opts);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    auto v = codec::parseJSON(r.out);
    ASSERT_TRUE(v) << r.out << r.err;
    EXPECT_EQ(v->find("error")->getString("type"), "invalid_args");
    EXPECT_EQ(v->find("error")->getString("message"),
              "refusing to send credentials in clear text to \"http://nuvemo.invalid\": plain http:// is allowed only "
              "to a loopback address; set api_base_url (NUVCLI_API_BASE_URL) to an https:// URL");
  }
  EXPECT_TRUE(proxy.lines().empty());
  EXPECT_FALSE(fs::exists(home_ / "claude/claude_desktop_config.json"));
}

// A registration that reached the backend and then got no answer may have rotated the
// host's token already: the failure says so, unlike one that never got through.
TEST_F(HostileBackend, RegistrationCutOffAfterSendingWarnsOfARotatedToken) {
  const std::string rotated = "the registration may have reached Nuvemo and rotated this host's previous token";
  struct Case {
    std::string name;
    std::string faults;
    bool warns;
  } cases[] = {
      {"no answer", R"({"faults":[{"path":"/api/v1/agents","delayMs":30000,"times":1}]})", true},
      {"answered with an error", R"({"faults":[{"path":"/api/v1/agents","status":503,"html":true,"times":1}]})", false},
  };
  fs::create_directories(home_ / "claude");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setFaults(c.faults);
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    for (auto& [k, v] : env()) opts.env[k] = v;
    opts.env["NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR"] = (home_ / "claude").string();
    opts.env["NUVCLI_HTTP_STALL_LIMIT"] = "500ms";
    RunResult r =
        runProcess({NUVEMO_EXE, "plugin", "install", "claude-desktop", "--no-prompt", "--format", "json"}, opts);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    auto v = codec::parseJSON(r.out);
    ASSERT_TRUE(v) << r.out;
    const Value& failed = v->find("error")->find("detail")->find("failed")->asArray().at(0);
    EXPECT_EQ(contains(failed.find("error")->getString("hint"),
                       "Run `nuvcli plugin install claude-desktop` again: " + rotated),
              c.warns)
        << r.out;
  }
}

}  // namespace
}  // namespace nuvemo::testing
