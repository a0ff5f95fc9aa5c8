/*
 * Declares path lookup, presence checks, a detector and a writer that wraps an mcpWriter. Plan,
 * Platform and Remove pass straight through to it, while Commit also adds the trust step to its
 * result.
 */
#pragma once
// WorkBuddy: the same MCP entry in ~/.workbuddy/mcp.json, plus a trust step for the user.
#include <memory>
#include <string>

#include "base/error.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kWorkBuddyTrustStep =
    "open WorkBuddy's MCP management dialog and trust the nuvemo-memory server — it stays disabled until the "
    "first-connection trust prompt is confirmed";

// The system-wide application bundle checked on macOS; replaceable for tests.
extern std::string workBuddySystemAppPath;

base::Result<std::string> workBuddyConfigDir();
std::string workBuddyConfigPathInDir(const std::string& dir);
// True for an existing config folder, application bundle or command, so it does not prove that the
// application itself is there.
bool workBuddyInstalled(const std::string& configDir);

class workBuddyDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "WorkBuddy"; }
  plugin::Platform Platform() const override { return "workbuddy"; }
};

// Wraps the MCP writer instead of deriving from it, so Commit can extend a finished result.
class workBuddyWriter : public Writer {
 public:
  // inner must not be null, because each method dereferences it without a check.
  explicit workBuddyWriter(std::shared_ptr<mcpWriter> inner) : inner_(std::move(inner)) {}
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override {
    return inner_->Plan(ctx, configPath);
  }
  // Comes from the inner writer, so it must be built with the same name the detector returns,
  // "workbuddy".
  plugin::Platform Platform() const override { return inner_->Platform(); }
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override {
    return inner_->Remove(ctx, configPath);
  }

 private:
  std::shared_ptr<mcpWriter> inner_;
};

std::shared_ptr<workBuddyWriter> newWorkBuddyWriter();

}  // namespace nuvemo::plugin
