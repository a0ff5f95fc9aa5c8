// Taking integrations out through the service: order of steps, what a partial or failed
// backend leaves, and what the report says.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "codec/json.h"
#include "dev_backend.h"
#include "plugin/render.h"
#include "plugin/service.h"
#include "plugin_test_util.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::LoopbackServer;
using testutil::clientFor;
using testutil::kKey;
using testutil::Sandbox;

// A host whose removal logs into a shared journal and says what the test wants.
struct RemovingHost : Detector, Writer, UninstallAdvisor {
  // Not owned: it points at the fixture's vector, which has to outlive any call to Remove.
  std::vector<std::string>* journal;
  // By default the host is installed and carries our entry, so an uninstall goes ahead; a test
  // clears installed and hasNuvemoEntry to have it skipped.
  Detection detection{"scripted", "Scripted", true, "/scripted/config.json", true, true};
  bool removes = true;
  base::Error removeErr;

  explicit RemovingHost(std::vector<std::string>* j) : journal(j) {}
  DetectOutcome Detect(const base::Context&) const override { return DetectOutcome{detection, {}}; }
  std::string DisplayName() const override { return "Scripted"; }
  plugin::Platform Platform() const override { return "scripted"; }
  // Plan and Commit return empty results and write nothing to the journal, so a call to either
  // would not show up in the recorded order.
  base::Result<WritePlan> Plan(const base::Context&, const std::string&) override { return WritePlan{}; }
  base::Result<WriteResult> Commit(const base::Context&, const WritePlan*, const WriteParams&) override {
    return WriteResult{};
  }
  base::Result<RemoveResult> Remove(const base::Context&, const std::string& path) override {
    journal->push_back("remove " + path);
    // One note and one warning in a single write, to check that the service tells them apart: only
    // the warning line belongs in the report.
    configNoticeWriter() << "note: kept the user's hooks\nwarning: `scripted plugin rm` failed: exit 3\n";
    if (removeErr) return base::fail(removeErr);
    return RemoveResult{"scripted", path, path + "-bak", removes};
  }
  std::vector<std::string> UninstallNextSteps() const override { return {"unregister it in the host's TUI"}; }
};

struct UninstallFixture : ::testing::Test {
  Sandbox sb;
  std::vector<std::string> journal;
  // close-mark entries and request entries go into the same vector from different threads, so both
  // take this lock.
  std::mutex mu;  // the loopback server records from its own thread
  std::shared_ptr<RemovingHost> host = std::make_shared<RemovingHost>(&journal);

  Service serviceOn(const std::string& url) {
    Service svc(clientFor(url), "https://api.configured");
    // Fixed machine and host names keep the request bodies identical wherever the test runs.
    // "scripted" gives "fp-scripted", the fingerprint the fake agent lists below also carry.
    svc.machineFn = [](const Platform& p) { return "fp-" + p; };
    svc.hostNameFn = [] { return "macbook.local"; };
    // The same object is registered as both detector and writer. The registry already knows the
    // real platforms; the test on skips and failures uses them without adding any.
    svc.reg->add(host, host);
    return svc;
  }
  // Options for a real run: false means not a dry run. The callback captures this, so the options
  // must not outlive the fixture.
  UninstallOptions withMarks() {
    return UninstallOptions{false, [this](const Platform& p) -> base::Status {
                              std::lock_guard lock(mu);
                              journal.push_back("close-mark " + p);
                              return {};
                            }};
  }
};

// Local steps come first, so backend trouble cannot stop them. Disconnecting comes last because it
// needs the agent id that the list request returns.
TEST_F(UninstallFixture, RemovesThenClosesTheIntervalThenDisconnects) {
  LoopbackServer server([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    // Path and body are logged before the answer goes out, so all entries are in place once
    // Uninstall returns. Comparing the whole journal then fixes the order, the number of requests
    // and their exact JSON.
    journal.push_back(req.path + " " + req.body);
    if (req.path == "/api/v1/agents/list") {
      res.set_content(
          R"({"status":0,"result":{"items":[{"id":"agt_9","platform":"scripted",)"
          R"("machineFingerprint":"fp-scripted","tokenPrefix":"nvt_abcd","connectionStatus":"connected"}]}})",
          "application/json");
    } else {
      res.set_content(R"({"status":0})", "application/json");
    }
  });
  Service svc = serviceOn(server.url());
  auto report = svc.Uninstall(kCtx, {"scripted"}, withMarks());
  ASSERT_TRUE(report);
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "remove /scripted/config.json",
                         "close-mark scripted",
                         R"(/api/v1/agents/list {"platform":"scripted","machineFingerprint":"fp-scripted"})",
                         R"(/api/v1/agents/disconnect {"agentId":"agt_9"})",
                     }));
  ASSERT_EQ(report->removed.size(), 1u);
  const RemovedEntry& e = report->removed[0];
  EXPECT_EQ(e.backupPath, "/scripted/config.json-bak");
  EXPECT_EQ(e.disconnectedAgent, "agt_9");
  // The "warning: " prefix is stripped and the note line is left out, while the notice stream
  // checked below gets both lines unchanged.
  EXPECT_EQ(e.warnings, std::vector<std::string>{"`scripted plugin rm` failed: exit 3"});
  EXPECT_EQ(e.nextSteps, std::vector<std::string>{"unregister it in the host's TUI"});
  EXPECT_EQ(sb.notices.str(), "note: kept the user's hooks\nwarning: `scripted plugin rm` failed: exit 3\n")
      << "the writer's notices still reach the notice stream";
}

TEST_F(UninstallFixture, BackendTroubleOnlyWarns) {
  struct Case {
    std::string name;
    int listStatus;        // HTTP status of the agent list; 0: nothing listens
    int disconnectStatus;  // HTTP status of the disconnect
    std::string warningStart;
  };
  // Where the list fails, the disconnect status is never used, so its 200 is only a filler.
  const std::vector<Case> cases{
      {"unreachable", 0, 200, "could not look up the cloud agent for scripted: Network error contacting Nuvemo"},
      {"list refused", 502, 200, "could not look up the cloud agent for scripted: Bad Gateway"},
      {"disconnect refused", 200, 503, "could not disconnect cloud agent agt_9: Service Unavailable"},
  };
  for (const auto& c : cases) {
    // The journal belongs to the fixture and would otherwise grow from case to case, and the
    // checks on entries 0 and 1 would read the first case's lines.
    journal.clear();
    LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
      bool list = req.path == "/api/v1/agents/list";
      res.status = list ? c.listStatus : c.disconnectStatus;
      res.set_content(
          list
              ? R"({"status":0,"result":{"items":[{"id":"agt_9","platform":"scripted","machineFingerprint":"fp-scripted"}]}})"
              : R"({"status":0})",
          "application/json");
      // A failing answer replaces the JSON with an HTML page, so the warning has to fall back on
      // the status: 502 becomes "Bad Gateway".
      if (res.status != 200) res.set_content("<html>down</html>", "text/html");
    });
    // For status 0 the address points at a closed port; the server above still starts but receives
    // nothing.
    std::string url =
        c.listStatus == 0 ? "http://127.0.0.1:" + std::to_string(nuvemo::testing::closedPort()) : server.url();
    Service svc = serviceOn(url);
    auto report = svc.Uninstall(kCtx, {"scripted"}, withMarks());
    ASSERT_TRUE(report) << c.name;
    ASSERT_EQ(report->removed.size(), 1u) << c.name;
    EXPECT_TRUE(report->failed.empty()) << c.name;
    // Empty even when the lookup had found agt_9: the field names an agent only once the
    // disconnect has succeeded.
    EXPECT_EQ(report->removed[0].disconnectedAgent, "") << c.name;
    // Index 0 is the host's own warning from Remove, index 1 the one about the backend.
    ASSERT_EQ(report->removed[0].warnings.size(), 2u) << c.name;
    const std::string& w = report->removed[0].warnings[1];
    EXPECT_EQ(w.rfind(c.warningStart, 0), 0u) << c.name << ": " << w;
    EXPECT_NE(w.find(" — the local removal stands; disconnect the agent from the Nuvemo web UI"), std::string::npos)
        << w;
    EXPECT_EQ(journal[0], "remove /scripted/config.json") << c.name;
    EXPECT_EQ(journal[1], "close-mark scripted") << c.name;
  }
}

// Four names meet four outcomes in one call: an unparsable config, a config without our entry, a
// host that is not detected and an unknown name. None of them stops the others.
TEST_F(UninstallFixture, SkipsFailuresAndUnknownNames) {
  DevBackend be{{"--api-key", kKey}};
  ASSERT_GT(be.port(), 0) << be.firstLine();
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("cd"));
  sb.env.set("NUVCLI_WORKBUDDY_CONFIG_DIR", sb.path("wb"));
  // Cut off after our entry's name, so the text mentions the entry but does not parse. The
  // platform is reported as failed and the file keeps its bytes.
  const std::string broken = R"({"mcpServers": {"nuvemo-memory": )";
  writeFile(sb.path("cd/claude_desktop_config.json"), broken);
  const std::string byHand = R"({"mcpServers":{"other":{"command":"x"}}})";
  writeFile(sb.path("wb/mcp.json"), byHand);
  host->detection.installed = false;
  host->detection.hasNuvemoEntry = false;

  Service svc = serviceOn(be.url());
  auto report = svc.Uninstall(kCtx, {"claude-desktop", "workbuddy", "scripted", "Codex"}, withMarks());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->removed.empty());
  ASSERT_EQ(report->skipped.size(), 2u);
  EXPECT_EQ(report->skipped[0].platform, "workbuddy");
  EXPECT_EQ(report->skipped[0].reason, "nothing to remove") << "the entry was already removed by hand";
  EXPECT_EQ(report->skipped[1].platform, "scripted");
  EXPECT_EQ(report->skipped[1].reason, "not detected");
  ASSERT_EQ(report->failed.size(), 2u);
  EXPECT_EQ(report->failed[0].platform, "claude-desktop");
  EXPECT_EQ(report->failed[0].error.type, "io");
  EXPECT_EQ(
      report->failed[0].error.message.rfind("parse-json failed on " + sb.path("cd/claude_desktop_config.json"), 0), 0u)
      << report->failed[0].error.message;
  EXPECT_EQ(report->failed[1].error.message, "unknown platform \"Codex\"");
  EXPECT_EQ(report->failed[1].error.type, "invalid_args");
  EXPECT_EQ(readFile(sb.path("cd/claude_desktop_config.json")), broken);
  EXPECT_EQ(readFile(sb.path("wb/mcp.json")), byHand);
  // No backup either: a skipped platform leaves no new file behind.
  EXPECT_FALSE(fs::exists(sb.path("wb/mcp.json-bak")));
  EXPECT_TRUE(journal.empty()) << "nothing removed, so no interval closed: " << journal.size();

  // An empty list of names is an error of the call itself, unlike the per-platform failures above,
  // which are carried in a successful report.
  auto none = svc.Uninstall(kCtx, {}, withMarks());
  ASSERT_FALSE(none);
  EXPECT_EQ(testutil::cliErr(none.error()).type, "invalid_args");
}

TEST_F(UninstallFixture, DryRunAndCancelledRunsTouchNothing) {
  // Atomic because the handler counts on the server's thread while the test reads the value on its
  // own.
  std::atomic<int> requests{0};
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 500;
  });
  Service svc = serviceOn(server.url());
  // No close-mark callback is supplied, so the dry run has to finish without needing one.
  auto dry = svc.Uninstall(kCtx, {"scripted"}, UninstallOptions{true, nullptr});
  ASSERT_TRUE(dry);
  EXPECT_TRUE(dry->dryRun);
  ASSERT_EQ(dry->removed.size(), 1u);
  // The path comes from detection, since Remove is never called; the empty journal below confirms
  // that.
  EXPECT_EQ(dry->removed[0].configPath, "/scripted/config.json");

  auto [ctx, cancel] = kCtx.withCancel();
  cancel();
  // Cancelled before the first platform, the call still returns a report, with all three lists
  // empty. The platforms it did not reach are not listed as skipped or failed.
  auto cancelled = svc.Uninstall(ctx, {"scripted", "scripted"}, withMarks());
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->removed.empty() && cancelled->skipped.empty() && cancelled->failed.empty());
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(requests.load(), 0);
}

TEST(UninstallRender, TextLines) {
  UninstallReport r;
  r.removed.push_back(RemovedEntry{"codex",
                                   "/h/.codex/config.toml",
                                   "/h/.codex/config.toml-bak",
                                   "agt_1",
                                   {"could not close install interval for codex: disk full"},
                                   {"restart Codex"}});
  // Empty fields vanish from the line: no backup= and no disconnected= part, and no warning or
  // next-step lines under it.
  r.removed.push_back(RemovedEntry{"cursor", "/h/.cursor/mcp.json", "", "", {}, {}});
  r.skipped.push_back(SkipEntry{"workbuddy", "nothing to remove"});
  r.failed.push_back(FailedEntry{"Codex", failedBody{"invalid_args", 0, "unknown platform \"Codex\"", ""}});
  std::ostringstream out;
  // Rendering works from the JSON value, not the struct, so this covers toValue as well.
  ASSERT_TRUE(renderUninstall(out, toValue(r)));
  // Removed entries come first, then skipped, then failed, each warning and next step right under
  // its own entry. The 0 and the empty last field of the failure leave no trace.
  EXPECT_EQ(out.str(),
            "✓ codex  removed  config=/h/.codex/config.toml  backup=/h/.codex/config.toml-bak  disconnected=agt_1\n"
            "  ⚠ warning: could not close install interval for codex: disk full\n"
            "  → restart Codex\n"
            "✓ cursor  removed  config=/h/.cursor/mcp.json\n"
            "—  workbuddy skipped: nothing to remove\n"
            "✗ Codex failed: [invalid_args] unknown platform \"Codex\"\n"
            "\nRestart the affected Agent for the changes to take effect.\n");

  // A dry run changes both the verb, to "would remove", and the closing line, which no longer asks
  // for a restart.
  UninstallReport dry;
  dry.dryRun = true;
  dry.removed.push_back(RemovedEntry{"cursor", "/h/.cursor/mcp.json", "", "", {}, {}});
  std::ostringstream dryOut;
  ASSERT_TRUE(renderUninstall(dryOut, toValue(dry)));
  EXPECT_EQ(dryOut.str(), "✓ cursor  would remove  config=/h/.cursor/mcp.json\n\nDry run: nothing was changed.\n");
  // In JSON an empty top-level list is written as null, whereas empty members of an entry, such as
  // backupPath or warnings, are left out.
  EXPECT_EQ(
      codec::writeJSON(toValue(dry)),
      R"({"removed":[{"platform":"cursor","configPath":"/h/.cursor/mcp.json"}],"skipped":null,"failed":null,"dryRun":true})");
}

}  // namespace
}  // namespace nuvemo::plugin
