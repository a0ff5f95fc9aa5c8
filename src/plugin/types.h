#pragma once
// The contracts every host integration implements and the records that travel between
// the detectors, the writers and the command output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::plugin {

// A lower-case host identifier such as "claude-desktop".
using Platform = std::string;

struct Detection {
  Platform platform;
  std::string displayName;
  bool installed = false;
  std::string configPath;
  bool configExists = false;
  bool hasNuvemoEntry = false;
};

// The state of one file when a plan was made, so the commit can prove nobody touched it.
struct fileSnapshot {
  std::string Path;
  bool Exists = false;
  int64_t ModTime = 0;  // nanoseconds since the epoch
  int64_t Size = 0;
};

struct WritePlan {
  Platform platform;
  std::string ConfigPath;
  std::string BackupPath;
  bool WillCreate = false;
  bool WillReplace = false;
  std::optional<codec::Value> PreviewEntry;
  int64_t SnapshotModTime = 0;
  int64_t SnapshotSize = 0;
  std::vector<fileSnapshot> auxiliaryFiles;
};

struct WriteParams {
  std::string AgentID;
  std::string AgentToken;
  std::string APIBaseURL;
};

struct WriteResult {
  Platform platform;
  std::string ConfigPath;
  std::string BackupPath;
  bool WroteNewEntry = false;
  std::vector<std::string> NextSteps;
};

struct RemoveResult {
  Platform platform;
  std::string ConfigPath;
  std::string BackupPath;
  bool Removed = false;
};

// A detection may come back partly filled together with the error that stopped it.
struct DetectOutcome {
  std::optional<Detection> detection;
  base::Error err;
};

class Detector {
 public:
  virtual ~Detector() = default;
  // Must be safe to call from several threads at once: listing detects in parallel.
  virtual DetectOutcome Detect(const base::Context& ctx) const = 0;
  virtual std::string DisplayName() const = 0;
  virtual plugin::Platform Platform() const = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan,
                                           const WriteParams& params) = 0;
  virtual base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) = 0;
  virtual plugin::Platform Platform() const = 0;
  // Takes the integration out again (`plugin uninstall`).
  virtual base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) = 0;
};

// Optional extras a writer may offer; the service asks with dynamic_cast.
class Preparer {
 public:
  virtual ~Preparer() = default;
  virtual base::Status Prepare(const base::Context& ctx, const Detection* detection) = 0;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual base::Status Verify(const base::Context& ctx, const WriteResult* result) = 0;
};

// Whether a host's Nuvemo hooks will run; listed for hosts whose hooks the host itself
// can switch off behind the integration's back.
inline constexpr const char* kHookOK = "ok";
inline constexpr const char* kHookMissing = "missing";
inline constexpr const char* kHookOffRuntime = "runtime-mismatch";
inline constexpr const char* kHookUntrusted = "untrusted";
struct HookState {
  std::string state;
  std::string message;
  std::string hint;
};

// A detector that can also look at the state of the host's Nuvemo hooks: cheaply, as it
// runs for every listing.
class HookInspector {
 public:
  virtual ~HookInspector() = default;
  virtual std::optional<HookState> InspectHooks(const base::Context& ctx, const Detection& detection) const = 0;
};

// Writers whose installed code calls the backend itself refuse an API base it would not
// use, before anything is planned or registered.
class APIBaseChecker {
 public:
  virtual ~APIBaseChecker() = default;
  virtual base::Status CheckAPIBase(const std::string& apiBaseURL) const = 0;
};

// What removal leaves for the user to do inside the host itself.
class UninstallAdvisor {
 public:
  virtual ~UninstallAdvisor() = default;
  virtual std::vector<std::string> UninstallNextSteps() const = 0;
};

codec::Value toValue(const Detection& d);
codec::Value toValue(const HookState& h);
codec::Value toValue(const WriteResult& r);
codec::Value toValue(const RemoveResult& r);

}  // namespace nuvemo::plugin
