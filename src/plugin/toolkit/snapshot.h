#pragma once
// Optimistic guards against other programs editing a host file between plan and commit:
// the modification time (nanoseconds) and size seen at plan time, compared again.
#include <string>

#include "base/error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

base::Result<fileSnapshot> captureFileSnapshot(const std::string& path);
base::Status assertFileSnapshot(const fileSnapshot& snap);
// The main file of a plan; a file deleted meanwhile passes (the commit writes it anew).
base::Status assertNoConcurrentChange(const WritePlan& plan);
// For an existing file: the "-bak" backup path and the modification time and size now;
// then what the commit will need (backup target, room on disk), so that a full disk fails
// before the backend rotates the token. Set WillReplace first.
base::Status recordPlanSnapshot(WritePlan& plan, bool fileExists);
// The commit's backup of a file that existed at plan time (kept as the user's original
// once the file carries the integration, see backupUserFile); the backup path, or "".
base::Result<std::string> commitBackup(const WritePlan& plan, bool fileExists);
// "concurrent-<action>" with the re-plan hint.
base::Error concurrentFileError(const std::string& path, const std::string& action);

}  // namespace nuvemo::plugin
