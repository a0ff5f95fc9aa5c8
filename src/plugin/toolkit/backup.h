#pragma once
// The one-generation backup "<file>-bak" beside a host file: the user's file as it was
// before Nuvemo. It is written like any file of ours (a unique temporary file, flushed,
// renamed) and only while the file does not carry the integration yet, so reinstalling or
// removing never replaces the user's original with our version.
#include <cstdint>
#include <string>

#include "base/error.h"

namespace nuvemo::plugin {

// Copies the file (a link's target) to "<target>-bak" unless it already carries the
// integration, in which case an existing backup is kept as it is. Bits 0600 when
// `protectedMode`, else the file's own. Returns the backup path, "" when there is none.
base::Result<std::string> backupUserFile(const std::string& path, bool carriesNuvemo, bool protectedMode);

// What the commit will need, checked before the backend is asked: the backup target is
// absent or a regular file ("write-backup"), and the folder of `target` has room for
// `bytesNeeded` more ("check-space").
base::Status checkBackupTarget(const std::string& target);
base::Status checkRoomFor(const std::string& target, uint64_t bytesNeeded);
// Both, for a plan that will rewrite an existing file of `size` bytes and back it up when
// `willBackup`: room for the backup and a new copy with our entry added.
base::Status checkRewritePlan(const std::string& target, uint64_t size, bool willBackup);

// Removes temporary files that a killed run left in `dir` ("<name>.tmp-XXXXXX", regular
// files of this user not touched for a few seconds, so a concurrent writer keeps its own).
void removeStaleTemps(const std::string& dir);

}  // namespace nuvemo::plugin
