/*
 * Finds the WorkBuddy config folder and decides whether the application is present, then hands
 * detection and writing to the shared MCP code. Detector and writer both use
 * claudeCodeServersPath, so they look for the entry in the same place. The writer's own addition
 * is a follow-up step on a successful commit.
 */
#include "plugin/hosts/workbuddy.h"

#include "output/cli_error.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

std::string workBuddySystemAppPath = "/Applications/WorkBuddy.app";

base::Result<std::string> workBuddyConfigDir() {
  if (std::string dir = getenvOr("NUVCLI_WORKBUDDY_CONFIG_DIR"); !dir.empty()) return dir;
  auto home = sys::homeDir();
  if (!home) return base::fail(output::IOErr("workbuddy", "resolve-home", home.error()));
  return sys::joinPath({*home, ".workbuddy"});
}

std::string workBuddyConfigPathInDir(const std::string& dir) { return sys::joinPath({dir, "mcp.json"}); }

// The checks are alternatives, and the first hit wins. NUVCLI_WORKBUDDY_APP_PATH adds a place to
// look: if it points at nothing, the command and the macOS bundles are still tried.
bool workBuddyInstalled(const std::string& configDir) {
  if (sys::exists(configDir)) return true;
  if (std::string app = getenvOr("NUVCLI_WORKBUDDY_APP_PATH"); !app.empty() && sys::exists(app)) return true;
  if (sys::lookPath("workbuddy")) return true;
  if (runtimeGOOS() == "darwin") {
    if (sys::exists(workBuddySystemAppPath)) return true;
    if (std::string home = getenvOr("HOME");
        !home.empty() && sys::exists(sys::joinPath({home, "Applications", "WorkBuddy.app"}))) {
      return true;
    }
  }
  return false;
}

DetectOutcome workBuddyDetector::Detect(const base::Context&) const {
  auto dir = workBuddyConfigDir();
  // A failure to resolve the folder is carried over into the path result, so detectMCPFile
  // receives it instead of a made-up path.
  base::Result<std::string> path = dir ? base::Result<std::string>(workBuddyConfigPathInDir(*dir))
                                       : base::Result<std::string>(std::unexpected(dir.error()));
  // Gets the folder back from the file path: /x/mcp.json is tested as /x.
  auto installed = [](const std::string& p) { return workBuddyInstalled(sys::dirName(p)); };
  return detectMCPFile(Platform(), DisplayName(), path, installed, claudeCodeServersPath);
}

base::Result<WriteResult> workBuddyWriter::Commit(const base::Context& ctx, const WritePlan* plan,
                                                  const WriteParams& params) {
  auto res = inner_->Commit(ctx, plan, params);
  // Added only on success; a failed commit returns the inner writer's error unchanged.
  if (res) res->NextSteps.push_back(kWorkBuddyTrustStep);
  return res;
}

std::shared_ptr<workBuddyWriter> newWorkBuddyWriter() {
  return std::make_shared<workBuddyWriter>(newMCPWriter("workbuddy", claudeCodeServersPath));
}

}  // namespace nuvemo::plugin
