#pragma once
// The plain writer sequence of hosts configured through one JSON settings file: plan
// (absolute path, parent folder, snapshot, shape check), commit (guard, backup, insert,
// write 0600) and remove (backup, delete, write with the file's own bits). Each host
// describes only what it inserts and removes.
#include <functional>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

struct jsonEntryRules {
  // Whether the document already carries the integration (the plan's WillReplace).
  std::function<bool(const codec::Value& doc)> hasEntry;
  // The entry as it will be written, with placeholders for the backend's values.
  std::function<codec::Value()> preview;
  // Puts the integration into the document; a plain error names a shape collision.
  std::function<base::Status(codec::Value& doc, const WriteParams& params)> insert;
  // Wraps a shape collision into the host's own error.
  std::function<base::Error(const std::string& configPath, const base::Error& cause)> collision;
  // Takes the integration out; true when something changed.
  std::function<bool(codec::Value& doc)> remove;
};

class jsonEntryWriter : public Writer {
 public:
  jsonEntryWriter(plugin::Platform platform, jsonEntryRules rules);
  base::Result<WriteResult> Commit(const base::Context& ctx, const WritePlan* plan, const WriteParams& params) override;
  base::Result<WritePlan> Plan(const base::Context& ctx, const std::string& configPath) override;
  plugin::Platform Platform() const override { return platform_; }
  base::Result<RemoveResult> Remove(const base::Context& ctx, const std::string& configPath) override;

 private:
  plugin::Platform platform_;
  jsonEntryRules rules_;
};

// Detection of a host configured by one JSON settings file: path, presence, whether the
// file exists and carries the integration. A path that cannot be found gives a bare
// detection; a file that cannot be read is reported beside it.
DetectOutcome detectJSONFile(const plugin::Platform& platform, const std::string& displayName,
                             const base::Result<std::string>& configPath,
                             const std::function<bool(const std::string&)>& installed,
                             const std::function<bool(const codec::Value&)>& hasEntry);

// The placeholders a plan shows where the backend's values will go.
inline constexpr const char* kPlannedAgentID = "agt_<assigned-on-commit>";
inline constexpr const char* kPlannedAgentToken = "nvt_<assigned-on-commit>";

}  // namespace nuvemo::plugin
