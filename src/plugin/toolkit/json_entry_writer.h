#pragma once
// The plain writer sequence of hosts configured through one JSON settings file: plan
// (absolute path, parent folder, snapshot, shape check), commit (guard, backup, insert,
// write 0600) and remove (backup, delete, write with the file's own bits). Each host
// describes only what it inserts and removes.
#include <functional>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/install_record.h"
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
  // Takes the integration out; true when something changed. May also drop containers it
  // leaves empty, which is right only when no install record says who made them.
  std::function<bool(codec::Value& doc)> remove;
  // The same without dropping emptied containers (the record prunes what we added);
  // unset: remove.
  std::function<bool(codec::Value& doc)> removeEntryOnly;
  // Members the integration takes over from the user; uninstall gives their values back.
  std::vector<ownedSlot> slots;
};

// Notes in the install record of `path` what writing `after` over `doc` changes; the
// error is an io error "record-install" naming the record file.
base::Status recordInstall(const Platform& platform, const std::string& path, const ConfigDoc& doc,
                           const codec::Value& after, const std::vector<ownedSlot>& slots,
                           const std::vector<std::string>& createdFolders = {});
// The same for any tree; `before` is none for a file that does not exist yet, for which
// `createdFolders` are the folders made for it (uninstall removes them with it).
base::Status recordInstall(const Platform& platform, const std::string& path, const codec::Value* before,
                           const codec::Value& after, const std::vector<ownedSlot>& slots,
                           const std::vector<std::string>& createdFolders = {});
// The uninstall of a JSON host file: the user's slot values back, the host's `remove`, the
// members we added pruned; the file written back (without secrecy), or deleted when we
// created it and nothing is left. Whether anything changed.
base::Result<bool> uninstallJSONFile(const Platform& platform, const std::string& path, const ConfigDoc& doc,
                                     const jsonEntryRules& rules);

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
