// The built executable in a hostile environment: pipes, devices and oversized files where
// its files belong, signals while it waits, several installs of one host at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "backend/loopback.h"
#include "codec/json.h"
#include "core/account.h"
#include "support/test_env.h"

namespace nuvemo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "nvk_hostiletestkey0000000000000001";

// Gives each test its own home directory and its own backend on the loopback address. Commands
// started through run() or options() share both, so what one run leaves in the home is seen by the
// next run of the same test.
class Hostile : public ::testing::Test {
 protected:
  // Without a port there is nothing to connect to. A failed ASSERT here keeps the test body from
  // running, and the backend's first line is shown as the reason.
  void SetUp() override { ASSERT_GT(backend_.port(), 0) << backend_.firstLine(); }

  std::string path(const std::string& rel) const { return (home_ / rel).string(); }
  std::string dataDir() const { return path(".local/share/nuvcli"); }
  std::string settings() const { return path("claude/claude_desktop_config.json"); }

  // Also changes args, putting the executable in front, so call it once for each argument list and
  // pass that same list to runProcess. It creates the tmp and claude directories again, which lets
  // a test delete claude between runs.
  RunOptions options(std::vector<std::string>& args, bool withKey = true) {
    RunOptions opts;
    opts.env = sandboxEnv(home_.str());
    opts.env["NUVCLI_API_BASE_URL"] = backend_.url();
    opts.env["NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR"] = path("claude");
    if (withKey) opts.env["NUVCLI_API_KEY"] = kKey;
    opts.timeoutSeconds = 30;
    fs::create_directories(path("tmp"));
    fs::create_directories(path("claude"));
    args.insert(args.begin(), NUVEMO_EXE);
    return opts;
  }
  // Takes args by value, so the insertion made by options() does not reach the caller's list.
  RunResult run(std::vector<std::string> args, bool withKey = true) {
    RunOptions opts = options(args, withKey);
    return runProcess(args, opts);
  }

  // Whether the backend still accepts `token` (a rotated one is answered 401).
  bool tokenIsCurrent(const std::string& token) {
    httplib::Client c("127.0.0.1", backend_.port());
    auto res = c.Post("/api/v1/mem/agent-memory", httplib::Headers{{"Authorization", "Bearer " + token}}, "{}",
                      "application/json");
    // Only a 401 counts as a rejected token. The body is just "{}", so another error status may
    // concern the content and still means the token was accepted. No answer at all counts as not
    // current.
    return res && res->status != 401;
  }

  // Reads the agent token from the host settings. Text that does not parse, or a missing level on
  // the way to env, gives an empty string, so the install test requires a non-empty result and the
  // uninstall test an empty one.
  std::string writtenToken() {
    auto doc = codec::parseJSON(readFile(settings()));
    if (!doc) return "";
    const codec::Value* entry = doc->find("mcpServers");
    entry = entry ? entry->find("nuvemo-memory") : nullptr;
    entry = entry ? entry->find("env") : nullptr;
    return entry ? entry->getString("NUVEMO_AGENT_TOKEN") : "";
  }

  TempDir home_;
  DevBackend backend_{{"--api-key", kKey}};
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Hostile, PipesDevicesAndHugeFilesAreRefusedWithTheirPath) {
  // The name of the import state file contains this scope, so it is computed from the same key
  // that the run is given. Otherwise the pipe would be planted where the program does not look.
  const std::string scope = core::AccountScope(kKey, "");
  struct Case {
    std::string name;
    std::string file;  // relative to HOME
    std::string kind;  // "fifo", "zero" (link to /dev/zero) or "huge"
    std::vector<std::string> args;
    // The two credentials cases leave the key out of the environment and expect the file to be
    // read.
    bool withKey;
    // An unreadable credentials or import state file only costs a warning and the command still
    // succeeds. The configuration file and the host settings are needed, so those runs fail.
    int exitCode;
    std::string want;  // expected in stdout or stderr
  } cases[] = {
      {"configuration file",
       ".config/nuvcli/config.yaml",
       "fifo",
       {"plugin", "list", "--format", "json"},
       true,
       5,
       "load-config failed on " + path(".config/nuvcli/config.yaml") + ": read config " +
           path(".config/nuvcli/config.yaml") + ": read " + path(".config/nuvcli/config.yaml") +
           ": not a regular file"},
      {"credentials",
       ".local/share/nuvcli/credentials.json",
       "fifo",
       {"plugin", "list", "--format", "json"},
       false,
       0,
       "warning: could not read registered cloud agents: "},
      {"oversized credentials",
       ".local/share/nuvcli/credentials.json",
       "huge",
       {"plugin", "list", "--format", "json"},
       false,
       0,
       ": larger than 1 MiB"},
      {"host settings",
       "claude/claude_desktop_config.json",
       "zero",
       {"plugin", "install", "claude-desktop", "--format", "json"},
       true,
       1,
       "read " + path("claude/claude_desktop_config.json") + ": not a regular file"},
      {"import state",
       ".local/share/nuvcli/conversations_import_state." + scope + ".json",
       "fifo",
       {"import", "conversations", "scan", "--format", "json"},
       true,
       0,
       "warning: failed to load import state (read " +
           path(".local/share/nuvcli/conversations_import_state." + scope + ".json") + ": not a regular file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the files of the one before. A configuration pipe left in place,
    // for instance, would end the credentials case with exit code 5 before it got to its own file.
    fs::remove_all(path(".config"));
    fs::remove_all(path(".local"));
    fs::remove_all(path("claude"));
    std::string file = path(c.file);
    fs::create_directories(fs::path(file).parent_path());
    if (c.kind == "fifo") {
      // Opening a pipe for reading normally blocks until a writer comes, and none does here. A
      // program that did not check the file type would hang until the 30 second limit.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (c.kind == "zero") {
      // Reading /dev/zero never reaches an end, so a plain read of the whole file would not
      // finish.
      fs::create_symlink("/dev/zero", file);
    } else {
      // 2 << 20 is 2,097,152 characters, twice the 1 MiB limit. The text is valid JSON, so size is
      // the only ground for refusing it.
      writeFile(file, "{\"k\":\"" + std::string(2 << 20, 'x') + "\"}", 0600);
    }
    ::chmod(fs::path(file).parent_path().c_str(), 0700);
    RunResult r = run(c.args, c.withKey);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.want)) << r.out << r.err;
    // The expected text of these two cases does not include the path, so it is checked separately.
    if (c.name == "credentials" || c.name == "oversized credentials") {
      EXPECT_TRUE(contains(r.err, path(c.file))) << r.err;
    }
  }
}

TEST_F(Hostile, DeeplyNestedFilesAreRefusedNotFollowed) {
  // 20,000 nested arrays in a small settings file: refused at planning, nothing written.
  std::string deep = "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  writeFile(settings(), deep, 0600);
  RunResult r = run({"plugin", "install", "claude-desktop", "--format", "json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "parse-json failed on " + settings() + ": nesting deeper than 512 levels")) << r.out;
  // Unchanged content and no backup file show that the install stopped before it wrote to the
  // settings.
  EXPECT_EQ(readFile(settings()), deep);
  EXPECT_FALSE(fs::exists(settings() + "-bak"));

  // The same depth in the credentials file and the configuration file.
  std::string creds = path(".local/share/nuvcli/credentials.json");
  // 100,000 opening and closing brackets make 200,000 bytes, well below the 1 MiB limit, so the
  // nesting check has to refuse this file and not the size check.
  writeFile(creds, std::string(100000, '[') + std::string(100000, ']'), 0600);
  RunResult list = run({"plugin", "list", "--format", "json"}, false);
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_TRUE(contains(list.err, "nesting deeper than 512 levels")) << list.err;
  EXPECT_TRUE(contains(list.err, creds)) << list.err;
}

TEST_F(Hostile, SignalsEndTheProgramWith130EvenWhileItWaits) {
  writeFile(settings(), "{}", 0600);
  fs::create_directories(dataDir());
  // The test holds the lock the install waits for: the per-host install lock (a wait
  // that watches for cancellation) or the install marks (a wait that does not).
  struct Case {
    std::string name;
    std::string lock;
    int signal;
  } cases[] = {
      {"install lock, interrupt", dataDir() + "/plugin_install.claude-desktop.lock", SIGINT},
      {"marks lock, terminate", dataDir() + "/plugin_install_marks." + core::AccountScope(kKey, "") + ".json.lock",
       SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // O_CLOEXEC keeps the descriptor from being inherited by the started program, which would then
    // share this lock instead of waiting for it.
    int fd = ::open(c.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::vector<std::string> args{"plugin", "install", "claude-desktop", "--format", "json"};
    RunOptions opts = options(args);
    opts.signal = c.signal;
    // Leaves the program time to start and reach the lock before the signal is sent.
    opts.signalAfterMs = 1500;
    opts.timeoutSeconds = 20;  // a run that ignored the signal would be killed: exit 137
    RunResult r = runProcess(args, opts);
    ::close(fd);
    // 130 is expected for SIGTERM too, although the shell convention of 128 plus the signal number
    // would give 143.
    EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
    for (const auto& e : fs::directory_iterator(path("claude"))) {
      EXPECT_FALSE(contains(e.path().filename().string(), ".tmp-")) << "temporary file left: " << e.path();
    }
  }
}

TEST_F(Hostile, ConcurrentInstallsOfOneHostLeaveTheCurrentToken) {
  writeFile(settings(), "{}", 0600);
  // Slow registrations widen the window in which unserialised installs interleave.
  httplib::Client c("127.0.0.1", backend_.port());
  auto res = c.Post("/debug/faults", R"({"faults":[{"path":"/api/v1/agents","delayMs":300}]})", "application/json");
  ASSERT_TRUE(res && res->status == 200);

  constexpr int kRuns = 4;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves its storage.
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      results[static_cast<size_t>(i)] = run({"plugin", "install", "claude-desktop", "--format", "json"});
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string token = writtenToken();
  ASSERT_FALSE(token.empty()) << readFile(settings());
  // Registering again rotates the token. If run A got its token first, run B got the next one, and
  // A then wrote last, the settings would hold a token that is answered 401. Registering and
  // writing must therefore happen under one lock.
  EXPECT_TRUE(tokenIsCurrent(token)) << "the token left in the settings was already replaced at the backend";
  // Guards against a check that says yes to everything, for example if the backend answered some
  // other status to every token.
  EXPECT_FALSE(tokenIsCurrent("nvt_not-a-token")) << "the check tells tokens apart";
}

TEST_F(Hostile, AnUninstallWaitsForAnInstallOfTheSameHost) {
  writeFile(settings(), "{}", 0600);
  fs::create_directories(dataDir());
  // A slow registration keeps the install inside its lock while the uninstall starts.
  httplib::Client c("127.0.0.1", backend_.port());
  auto res = c.Post("/debug/faults", R"({"faults":[{"path":"/api/v1/agents","delayMs":2000}]})", "application/json");
  ASSERT_TRUE(res && res->status == 200);

  RunResult installed;
  std::thread install([&] { installed = run({"plugin", "install", "claude-desktop", "--format", "json"}); });
  const std::string lock = dataDir() + "/plugin_install.claude-desktop.lock";
  bool held = false;
  // Polls for up to 1500 times 20 ms, about 30 seconds, and stops as soon as the install is seen
  // to hold its lock.
  for (int i = 0; i < 1500 && !held; ++i) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // EWOULDBLOCK means that someone else holds the lock. If the attempt succeeds, the install
      // has not taken it yet, and closing the descriptor gives it back at once. errno is read
      // before close can change it.
      held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
    }
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunResult removed = run({"plugin", "uninstall", "claude-desktop", "--yes", "--format", "json"});
  // The join comes before the ASSERTs, including the one on held: a failed ASSERT returns from the
  // test, and destroying a thread that was not joined ends the whole process. It also makes
  // installed ready to read.
  install.join();
  ASSERT_TRUE(held) << "the install never took its lock";
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;

  // The uninstall saw the finished install: it removed the entry and disconnected its agent.
  auto agent = codec::parseJSON(installed.out);
  auto report = codec::parseJSON(removed.out);
  ASSERT_TRUE(agent && report) << installed.out << removed.out;
  const codec::Value* gone = report->find("data")->find("removed");
  ASSERT_TRUE(gone && gone->isArray() && gone->asArray().size() == 1) << removed.out;
  // The agent the uninstall disconnected must be the one this install registered. An uninstall
  // that ran too early would have found only the empty settings and no agent to name.
  EXPECT_EQ(gone->asArray()[0].getString("disconnectedAgent"),
            agent->find("data")->find("installed")->asArray().at(0).getString("agentId"));
  EXPECT_EQ(writtenToken(), "") << readFile(settings());
}

}  // namespace
}  // namespace nuvemo::testing
