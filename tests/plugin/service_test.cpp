/*
 * Drives the plugin service through install, dry run and listing against a local development
 * backend, a counting HTTP server or no backend. A scripted host records the steps it is asked to
 * do and fails where a test tells it to, while real Claude Desktop and WorkBuddy writers work on
 * sandbox folders. The tests pin the order in which a config is planned, an agent is registered
 * and the config is written, and what the report says when a step fails. Machine fingerprints are
 * replaced by fixed strings, which lets a test ask the backend whether a registration took place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "codec/json.h"
#include "dev_backend.h"
#include "output/cli_error.h"
#include "plugin/service.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::LoopbackServer;
using testutil::clientFor;
using testutil::kKey;
using testutil::Sandbox;

// A host whose writer does what the test says, to drive the service's order of steps.
struct ScriptedHost : Detector, Writer, Preparer, Verifier {
  Detection detection{"scripted", "Scripted", true, "/scripted/config.json", true, false};
  base::Error prepareErr, planErr, commitErr, verifyErr;
  // The steps in the order they were called. A step is recorded before its scripted error is
  // returned, so a failing step is the last one in the list. Detect and Remove leave no trace
  // here.
  std::vector<std::string> calls;

  DetectOutcome Detect(const base::Context&) const override { return DetectOutcome{detection, {}}; }
  std::string DisplayName() const override { return "Scripted"; }
  plugin::Platform Platform() const override { return "scripted"; }
  base::Status Prepare(const base::Context&, const Detection*) override {
    calls.push_back("prepare");
    if (prepareErr) return base::fail(prepareErr);
    return {};
  }
  base::Result<WritePlan> Plan(const base::Context&, const std::string& path) override {
    calls.push_back("plan");
    if (planErr) return base::fail(planErr);
    WritePlan p;
    p.ConfigPath = path;
    p.BackupPath = path + "-bak";
    return p;
  }
  base::Result<WriteResult> Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) override {
    calls.push_back("commit " + params.AgentID.substr(0, 4) + " " + params.APIBaseURL);
    if (commitErr) return base::fail(commitErr);
    return WriteResult{"scripted", plan->ConfigPath, "", true, {"do the next thing"}};
  }
  base::Result<RemoveResult> Remove(const base::Context&, const std::string&) override { return RemoveResult{}; }
  base::Status Verify(const base::Context&, const WriteResult*) override {
    calls.push_back("verify");
    // The service turns this error into a warning, unlike the errors of the three steps before it.
    if (verifyErr) return base::fail(verifyErr);
    return {};
  }
};

// Members are built in this order: the client needs the backend's address and the service needs
// the client. The configured API address differs from the backend's real one, so tests can tell
// which of the two ends up in a host's config.
struct ServiceFixture : ::testing::Test {
  Sandbox sb;
  DevBackend be{{"--api-key", kKey}};
  std::shared_ptr<backend::Client> client = clientFor(be.url());
  Service svc{client, "https://api.configured"};
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();

  void SetUp() override {
    // An ASSERT in SetUp keeps the test body from running when the backend didn't start.
    ASSERT_GT(be.port(), 0) << be.firstLine();
    sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("cd"));
    sb.env.set("NUVCLI_WORKBUDDY_CONFIG_DIR", sb.path("wb"));
    // The fingerprint depends on the platform alone, so repeated installs look like the same
    // machine and the agents helper can find what they registered.
    svc.machineFn = [](const Platform& p) { return "fp-" + p; };
    svc.hostNameFn = [] { return "macbook.local"; };
    // The same object is given for both roles, so detection and writing share the scripted state.
    svc.reg->add(host, host);
  }
  // Asks the backend itself rather than the service, so it shows what was really registered for
  // this platform and fingerprint.
  std::vector<backend::Agent> agents(const std::string& platform) {
    return *client->ListAgents(kCtx, {platform, "fp-" + platform});
  }
};

// Each platform succeeds or fails by itself: the unreadable config and the unknown name don't stop
// WorkBuddy from being installed. The failures keep the order of the request.
TEST_F(ServiceFixture, BrokenConfigNeverReachesTheBackend) {
  writeFile(sb.path("cd/claude_desktop_config.json"), "{broken");
  fs::create_directories(sb.path("wb"));
  auto report = svc.Install(kCtx, {"claude-desktop", "workbuddy", "Codex"}, {}, nullptr);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].platform, "claude-desktop");
  EXPECT_EQ(report->failed[0].error.type, "io");
  EXPECT_EQ(report->failed[0].error.hint, "Config is not valid JSON; fix it manually before re-running");
  // Platform names are matched by exact case, so "Codex" is unknown.
  EXPECT_EQ(report->failed[1].error.message, "unknown platform \"Codex\"");
  EXPECT_EQ(report->failed[1].error.type, "invalid_args");
  ASSERT_EQ(report->installed.size(), 1u);
  EXPECT_EQ(report->installed[0].platform, "workbuddy");
  // No agent exists for the broken config, so the file is read and planned before anything is
  // registered. Otherwise the backend would keep an agent that has no local entry.
  EXPECT_TRUE(agents("claude-desktop").empty());
  auto wb = agents("workbuddy");
  ASSERT_EQ(wb.size(), 1u);
  // The host name is cut at its first dot: "macbook.local" becomes "macbook".
  EXPECT_EQ(wb[0].name, "WorkBuddy @ macbook");
  EXPECT_EQ(readFile(sb.path("cd/claude_desktop_config.json")), "{broken");
  auto written = codec::parseJSON(readFile(sb.path("wb/mcp.json")));
  ASSERT_TRUE(written);
  // The host gets the configured API address, not the address through which the test reached the
  // backend.
  EXPECT_EQ(written->find("mcpServers")->find("nuvemo-memory")->find("env")->getString("NUVEMO_API_BASE"),
            "https://api.configured");
}

TEST_F(ServiceFixture, StepsInOrderWithWarningsAndRepeats) {
  // Verification runs after the config has been written, so its failure leaves the install in
  // place and becomes a warning.
  host->verifyErr = output::Invalid("hook missing", "reinstall the hook");
  // A platform named twice isn't merged into one: all four steps run again and the report has two
  // entries.
  auto report = svc.Install(kCtx, {"scripted", "scripted"}, {}, nullptr);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->installed.size(), 2u);
  EXPECT_EQ(host->calls, (std::vector<std::string>{"prepare", "plan", "commit agt_ https://api.configured", "verify",
                                                   "prepare", "plan", "commit agt_ https://api.configured", "verify"}));
  const InstallEntry& e = report->installed[1];
  EXPECT_EQ(e.tokenPrefix.rfind("nvt_", 0), 0u);
  EXPECT_FALSE(e.sourceId.empty());
  EXPECT_EQ(e.nextSteps, std::vector<std::string>{"do the next thing"});
  // The warning joins the error's message and its hint, then adds what to run next.
  EXPECT_EQ(e.warnings, std::vector<std::string>{
                            "hook missing — reinstall the hook. Run `nuvcli doctor` to confirm the install is healthy; "
                            "if it isn't, re-run `nuvcli plugin install scripted` to rotate and reapply."});
  EXPECT_EQ(agents("scripted").size(), 1u) << "the second install re-registers the same agent";
}

// The registered flag marks the turning point. A failure in prepare or plan leaves the backend
// without an agent, while a failed commit comes after registration and the agent stays. That is
// why the commit hints speak of running the install again.
TEST_F(ServiceFixture, FailuresStopAtTheirStep) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHost&)> arrange;
    std::vector<std::string> calls;
    bool registered;
    std::string hint;
  };
  // The advice for a failed commit. When the error has a hint of its own, that comes first and
  // this text follows after "then"; without one, this text stands alone.
  const std::string rerun =
      "Run `nuvcli plugin install scripted` again — the next attempt auto-rotates the token via /agents upsert. If "
      "Commit keeps failing, disconnect the stranded cloud agent from the Nuvemo web UI and remove the local config "
      "entry manually.";
  const Case cases[] = {
      {"prepare",
       [](ScriptedHost& h) { h.prepareErr = base::Error("no runtime"); },
       {"prepare"},
       false,
       "Run `nuvcli doctor` and report this issue if it persists"},
      {"plan",
       [](ScriptedHost& h) { h.planErr = output::IOErr("/x", "parse-json", base::Error("bad")); },
       {"prepare", "plan"},
       false,
       "Check file permissions and disk space"},
      {"commit with hint",
       [](ScriptedHost& h) { h.commitErr = output::IOErr("/x", "write-config", base::Error("disk full")); },
       {"prepare", "plan", "commit agt_ https://api.configured"},
       true,
       "Check file permissions and disk space — then " + rerun},
      {"commit without hint",
       [](ScriptedHost& h) { h.commitErr = output::Conflict("raced", {}); },
       {"prepare", "plan", "commit agt_ https://api.configured"},
       true,
       rerun},
  };
  for (const auto& c : cases) {
    auto h = std::make_shared<ScriptedHost>();
    c.arrange(*h);
    Service s{clientFor(be.url()), "https://api.configured"};
    // All cases share one backend, so each gets its own fingerprint. Otherwise the agent left by
    // the first commit case would be counted in the next one. The name is copied into the lambda
    // as a string.
    s.machineFn = [name = std::string(c.name)](const Platform&) { return "fp-" + name; };
    s.reg->add(h, h);
    auto report = s.Install(kCtx, {"scripted"}, {}, nullptr);
    ASSERT_TRUE(report) << c.name;
    ASSERT_EQ(report->failed.size(), 1u) << c.name;
    // The list ends at the step that failed, which shows that no later step was tried.
    EXPECT_EQ(h->calls, c.calls) << c.name;
    EXPECT_EQ(report->failed[0].error.hint, c.hint) << c.name;
    EXPECT_EQ(client->ListAgents(kCtx, {"scripted", std::string("fp-") + c.name})->size(), c.registered ? 1u : 0u)
        << c.name;
  }
}

TEST_F(ServiceFixture, NotDetectedPromptAndForce) {
  host->detection.installed = false;
  struct Case {
    const char* name;
    InstallOptions opts;
    PromptFn prompt;
    bool installs;
  };
  std::vector<std::string> questions;
  // Makes a prompt that notes each question and gives a fixed answer. The answer is captured by
  // value because the prompt outlives this call, while the questions go to the shared list by
  // reference.
  auto answer = [&questions](base::Result<bool> a) -> PromptFn {
    return [&questions, a](const std::string& q) {
      questions.push_back(q);
      return a;
    };
  };
  // A failed read of the answer counts as a no. The first option forces the install, and it goes
  // through without a prompt.
  const Case cases[] = {
      {"no prompt", {}, nullptr, false},
      {"answered no", {}, answer(false), false},
      {"read error", {}, answer(std::unexpected(base::Error("EOF"))), false},
      {"answered yes", {}, answer(true), true},
      {"forced", {true, false}, nullptr, true},
  };
  for (const auto& c : cases) {
    auto report = svc.Install(kCtx, {"scripted"}, c.opts, c.prompt);
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->installed.size(), c.installs ? 1u : 0u) << c.name;
    if (!c.installs) {
      ASSERT_EQ(report->skipped.size(), 1u) << c.name;
      EXPECT_EQ(report->skipped[0].reason, "not detected");
    }
  }
  // Three of the five cases have a prompt to ask: no, read error and yes. The forced case and the
  // one without a prompt add no question.
  EXPECT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[0], "Scripted not detected on this machine. Continue anyway?");
}

TEST(ServiceDryRun, NoBackendRequestAndPlaceholders) {
  Sandbox sb;
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("cd"));
  // The server's handler runs on another thread, hence the atomic counter.
  std::atomic<int> requests{0};
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 500;
  });
  // Creates the Claude Desktop folder but none for WorkBuddy, which is therefore not detected and
  // ends up skipped.
  fs::create_directories(sb.path("cd"));
  Service svc{clientFor(server.url()), "https://api"};
  auto host = std::make_shared<ScriptedHost>();
  svc.reg->add(host, host);
  // The second option asks for a dry run. The report is filled in as after an install, with
  // placeholders where the backend would have supplied an ID or a token.
  auto report = svc.Install(kCtx, {"claude-desktop", "scripted", "workbuddy"}, {false, true}, nullptr);
  ASSERT_TRUE(report);
  EXPECT_EQ(requests.load(), 0);
  ASSERT_EQ(report->installed.size(), 2u);
  EXPECT_EQ(report->installed[0].agentId, "agt_<dry-run>");
  EXPECT_EQ(report->installed[0].sourceId, "src_<dry-run>");
  EXPECT_EQ(report->installed[0].tokenPrefix, "nvt_<dry-run>");
  EXPECT_EQ(report->installed[1].backupPath, "/scripted/config.json-bak");
  EXPECT_EQ(host->calls, std::vector<std::string>{"plan"}) << "a dry run never prepares or commits";
  ASSERT_EQ(report->skipped.size(), 1u);
  EXPECT_EQ(report->skipped[0].platform, "workbuddy");
  EXPECT_FALSE(fs::exists(sb.path("cd/claude_desktop_config.json")));
  EXPECT_EQ(codec::writeJSON(toValue(report->installed[0])).find("agt_\\u003cdry-run\\u003e") != std::string::npos,
            true);

  // An empty list fails the whole call, whereas a bad platform name in a list is reported as one
  // failed entry.
  auto none = svc.Install(kCtx, {}, {}, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(testutil::cliErr(none.error()).message, "at least one platform is required");
}

TEST_F(ServiceFixture, ListStatesAndTokens) {
  fs::create_directories(sb.path("wb"));
  ASSERT_TRUE(svc.Install(kCtx, {"workbuddy", "scripted"}, {}, nullptr));
  // This is valid JSON but not an object, so detection reports an error for this one host and the
  // list still holds the others.
  writeFile(sb.path("cd/claude_desktop_config.json"), "[]");
  // Gives the scripted host a token other than the registered one, to get a mismatch. The other
  // hosts still read their real configs.
  svc.localTokenFn = [](const Platform& p) {
    if (p == "scripted") return LocalToken{"nvt_elsewhere", true, {}};
    return defaultLocalTokenFn(p);
  };
  auto list = svc.List(kCtx);
  // Finds a host's entry by name. It has to return something even when there is none, so it
  // records a failure and hands back the first entry.
  auto at = [](const auto& infos, const std::string& platform) {
    for (const auto& info : infos) {
      if (info.platform == platform) return info;
    }
    ADD_FAILURE() << "no entry for " << platform;
    return infos.front();
  };
  // Every registered host is listed, in platform order.
  ASSERT_EQ(list.size(), svc.reg->SupportedPlatforms().size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].platform, svc.reg->SupportedPlatforms()[i]);
  auto cd = at(list, "claude-desktop");
  ASSERT_TRUE(cd.detectError);
  EXPECT_EQ(cd.detectError->type, "io");
  EXPECT_FALSE(cd.registeredAgent);
  EXPECT_EQ(at(list, "scripted").registeredAgent->localTokenState, "mismatch");
  auto wbInfo = at(list, "workbuddy");
  EXPECT_TRUE(wbInfo.hasNuvemoEntry);
  EXPECT_EQ(wbInfo.registeredAgent->localTokenState, "match");
  EXPECT_EQ(wbInfo.registeredAgent->connectionStatus, "connected");

  // The entry is still there but holds no token, which counts as unreadable and not as a mismatch.
  writeFile(sb.path("wb/mcp.json"), R"({"mcpServers":{"nuvemo-memory":{"env":{}}}})");
  EXPECT_EQ(at(svc.List(kCtx), "workbuddy").registeredAgent->localTokenState, "unreadable");

  // Agents are looked up by fingerprint, so on what seems another machine none of them is shown.
  svc.machineFn = [](const Platform& p) { return "other-machine-" + p; };
  for (const auto& info : svc.List(kCtx)) EXPECT_FALSE(info.registeredAgent) << info.platform;

  // Nothing listens on this port. The list must still come back with the local findings, just
  // without registered agents.
  Service offline{clientFor("http://127.0.0.1:" + std::to_string(nuvemo::testing::closedPort())), "https://api"};
  for (const auto& info : offline.List(kCtx)) EXPECT_FALSE(info.registeredAgent) << info.platform;
}

TEST(ServiceHelpers, RegisterRequestHintsAndContexts) {
  Sandbox sb("darwin");
  // Building a request takes no backend call, so no client is given.
  Service svc{nullptr, "https://api"};
  svc.machineFn = [](const Platform& p) { return "fp:" + p; };
  // An empty host name gives "unknown-host", so the agent's name is still complete.
  svc.hostNameFn = [] { return ""; };
  auto req = svc.buildRegisterReq("claude-desktop", "Claude Desktop");
  EXPECT_EQ(req.name, "Claude Desktop @ unknown-host");
  EXPECT_EQ(req.clientVersion, "nuvcli/darwin");
  EXPECT_EQ(req.machineFingerprint, "fp:claude-desktop");
  EXPECT_EQ(TruncateClientVersion(std::string(40, 'v')).size(), 32u);

  const auto withHint = output::Invalid("m", "h");
  EXPECT_EQ(failedFromWithHint("p", withHint, "x").error.hint, "h — then x");
  EXPECT_EQ(failedFromWithHint("p", withHint, "").error.hint, "h");
  // An error without a hint takes the extra text alone, with no joining "then".
  EXPECT_EQ(failedFromWithHint("p", output::Conflict("m", {}), "x").error.hint, "x");

  // As a command runs: a 5 s limit on top of the base context from before it.
  auto [timed, cancelShort] = base::Context::background().withTimeout(std::chrono::seconds(5));
  base::Context shortCtx = timed.withBase(base::Context::background());
  auto [dsh, release] = installOperationContext(shortCtx, {"codex", "dsh"});
  ASSERT_TRUE(dsh.deadline());
  // The 5 s limit is replaced by a far longer one as soon as dsh is among the platforms. The check
  // asks for more than 290 s, which leaves room for the time the test itself takes.
  EXPECT_GT(*dsh.deadline() - base::Context::Clock::now(), std::chrono::seconds(290));
  auto [plain, releasePlain] = installOperationContext(shortCtx, {"codex"});
  // Without dsh the command's own limit stays: at most 5 s are left, so less than 6.
  EXPECT_LT(*plain.deadline() - base::Context::Clock::now(), std::chrono::seconds(6));
  auto [open, releaseOpen] = dshOperationContext(base::Context::background());
  // A base context without a deadline stays without one, so no limit is made up for it.
  EXPECT_FALSE(open.deadline());
  release();
  releasePlain();
  releaseOpen();
  cancelShort();
}

}  // namespace
}  // namespace nuvemo::plugin
