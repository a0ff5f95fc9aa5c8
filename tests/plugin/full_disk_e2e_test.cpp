// A disk that fills up: the install finds out before the backend rotates the token, and a
// write that fails half-way leaves the user's settings and backup whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helper_e2e.h"

namespace nuvemo::plugin {
namespace {

namespace fs = std::filesystem;
using nuvemo::testing::readFile;
using nuvemo::testing::RunResult;
using testutil::HelperE2E;

// Another program's settings, large enough that room for it matters.
std::string usersSettings() {
  return R"({"mcpServers":{"files":{"command":"fs-mcp","args":[")" + std::string(30000, 'a') + R"("]}},"scale":2})";
}

struct FullDiskE2E : HelperE2E {
  std::string dir = path("claude");
  FullDiskE2E() { env = {{"NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", dir}}; }

  // The helper's install of Claude Desktop under `wrapper` (a shell script given the
  // settings folder as $1 and the helper's command line after it).
  RunResult install(const std::string& wrapper) {
    nuvemo::testing::RunOptions opts;
    opts.env = runEnv(be.url());
    opts.env["SETTINGS"] = usersSettings();
    opts.timeoutSeconds = timeoutSeconds;
    return nuvemo::testing::runProcess({"/bin/sh", "-c", wrapper, "sh", dir, NUVEMO_EXE, "plugin", "install",
                                        "claude-desktop", "--no-prompt", "--format", "json"},
                                       opts);
  }
};

TEST_F(FullDiskE2E, NoRoomForTheBackupFailsBeforeRegistering) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  fs::create_directories(dir);
  const std::string report = path("report");
  // A private mount namespace: the small file system goes away with the child. The helper
  // runs inside it; what is left on it is copied out before it goes.
  const std::string wrapper =
      "mount -t tmpfs -o size=96k tmpfs \"$1\" 2>/dev/null || exit 77\n"
      "printf '%s' \"$SETTINGS\" > \"$1/claude_desktop_config.json\"\n"
      "head -c 36000 /dev/zero > \"$1/filler\"\n"
      "d=\"$1\"; shift; \"$@\"; rc=$?\n"
      "ls -a \"$d\" > " +
      report + ".ls; cat \"$d/claude_desktop_config.json\" > " + report +
      ".after\n"
      "exit $rc\n";
  if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs unshare(1) for a private tmpfs mount";
  nuvemo::testing::RunOptions opts;
  opts.env = runEnv(be.url());
  opts.env["SETTINGS"] = usersSettings();
  std::vector<std::string> argv{
      "/usr/bin/unshare", "-m",      "/bin/sh",        "-c",          wrapper,    "sh",  dir, NUVEMO_EXE,
      "plugin",           "install", "claude-desktop", "--no-prompt", "--format", "json"};
  RunResult r = nuvemo::testing::runProcess(argv, opts);
  if (r.exitCode == 77 || r.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "a private tmpfs mount is not allowed here: " << r.err;
  }
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  auto out = json(r);
  const codec::Value* failed = out.find("error") ? out.find("error")->find("detail") : nullptr;
  ASSERT_NE(failed, nullptr) << r.out;
  EXPECT_NE(r.out.find("check-space failed on"), std::string::npos) << r.out;
  EXPECT_TRUE(registered().empty()) << "the token must not rotate for an install that cannot be written";
  EXPECT_EQ(readFile(report + ".after"), usersSettings());
  std::string listing = readFile(report + ".ls");
  EXPECT_EQ(listing.find("-bak"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".tmp-"), std::string::npos) << listing;
}

// The file size limit makes every write past it fail, as a full disk would mid-write.
TEST_F(FullDiskE2E, AWriteThatFailsLeavesTheFilesWhole) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  const std::string wrapper =
      "mkdir -p \"$1\" && printf '%s' \"$SETTINGS\" > \"$1/claude_desktop_config.json\" || exit 1\n"
      "shift; trap '' XFSZ; ulimit -f 40; exec \"$@\"\n";
  RunResult r = install(wrapper);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("write-backup failed on"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(dir + "/claude_desktop_config.json"), usersSettings());
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name, "claude_desktop_config.json") << "left beside the settings: " << name;
  }
}

}  // namespace
}  // namespace nuvemo::plugin
