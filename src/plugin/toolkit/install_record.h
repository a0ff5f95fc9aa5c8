#pragma once
// What an install changed in one settings file of a host, kept in the program's data folder
// ("plugin_restore.<platform>.json", keyed by the file's path) so that uninstall gives it
// back: the user's values in the slots Nuvemo takes over (a memory provider, a context
// engine), the members Nuvemo added where there were none, and whether the file itself
// was new. Only first values are kept: a reinstall never records Nuvemo's own values.
// Holds paths and the user's slot values, never an entry of ours (which holds a token).
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

using keyPath = std::vector<std::string>;

// A member an install sets to `ours`, taking the slot from whatever the user had there.
struct ownedSlot {
  keyPath path;
  codec::Value ours;
};

// One edit uninstall made to a tree: `value` set at `path`, or the member deleted.
struct treeEdit {
  keyPath path;
  std::optional<codec::Value> value;
};

class installRecord {
 public:
  // The record of `file` (an absolute path) for `platform`; empty when there is none.
  static base::Result<installRecord> load(const Platform& platform, const std::string& file);

  // Notes what an install is about to do: `before` is the file's tree (none for a new
  // file), `after` the tree it will write. Nothing already noted is replaced.
  void noteInstall(const codec::Value* before, const codec::Value& after, const std::vector<ownedSlot>& slots);
  // Folders the install made for a new file, deepest first (see missingFolders).
  void noteCreatedFolders(const std::vector<std::string>& folders);
  // Once the file we created is gone: those folders, where nothing else is in them.
  void removeCreatedFolders() const;
  // Written atomically (0600) before the host file, so a crash in between loses nothing.
  base::Status save() const;
  // Dropped once uninstall has written the file back.
  base::Status forget() const;

  // Uninstall, before the host's own removal: each slot that still holds our value gets
  // the user's back (or goes, when there was none). A slot the user changed is left alone.
  std::vector<treeEdit> restoreSlots(codec::Value& tree, const std::vector<ownedSlot>& slots) const;
  // Uninstall, after the host's own removal: members we added that are now empty go (in a
  // file we created, also the plain values we added, such as a format version).
  std::vector<treeEdit> pruneAdded(codec::Value& tree) const;

  bool empty() const { return !createdFile_ && slots_.empty() && added_.empty(); }
  bool createdFile() const { return createdFile_; }
  const std::string& path() const { return recordPath_; }

 private:
  std::string recordPath_;
  std::string file_;
  bool createdFile_ = false;
  std::vector<std::pair<keyPath, std::optional<codec::Value>>> slots_;  // the user's value, if any
  std::vector<keyPath> added_;
  std::vector<std::string> createdFolders_;
};

// `dir` and each of its parents that does not exist yet, deepest first.
std::vector<std::string> missingFolders(const std::string& dir);

// A JSON host file with nothing left in it (after uninstall), which a created file may go as.
bool emptyTree(const codec::Value& tree);

}  // namespace nuvemo::plugin
