/*
 * Keeps a copy of a host file as it was before the integration, checks ahead of time that the copy
 * and the rewrite can succeed, and sweeps up leftover temporary files. The copy goes to the
 * resolved target plus "-bak", so a linked config is backed up beside its real file.
 * checkRewritePlan serves the planning step, and backupUserFile tests the target once more because
 * things may have changed since then.
 */
#include "plugin/toolkit/backup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using output::IOErr;

namespace {

// Room for our entry on top of the file's own bytes.
constexpr uint64_t kEntryAllowance = uint64_t{64} << 10;
// A temporary file younger than this may belong to a write still in progress.
constexpr int64_t kStaleTempAgeNs = int64_t{2} * 1000000000;

bool isTempName(std::string_view name) {
  constexpr std::string_view mark = ".tmp-";
  // At least one character must precede the mark. In "a.tmp-Ab12Cd" (12 characters) the mark is
  // found at 12 - 6 - 5 = 1, while ".tmp-Ab12Cd" is too short.
  if (name.size() <= mark.size() + 6) return false;
  size_t at = name.size() - 6 - mark.size();
  if (name.substr(at, mark.size()) != mark) return false;
  for (char c : name.substr(name.size() - 6)) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

base::Result<std::string> backupUserFile(const std::string& linkOrPath, bool carriesNuvemo, bool protectedMode) {
  auto target = settingsTarget(linkOrPath);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  std::string backup = path + "-bak";
  // The file already holds our entry, so copying it now would replace the user's original with our
  // version.
  if (carriesNuvemo) return sys::exists(backup) ? backup : std::string();
  if (auto st = checkBackupTarget(path); !st) return base::fail(st.error());
  auto data = sys::readFile(path);
  if (!data) return base::fail(IOErr(path, "read-for-backup", data.error()));
  mode_t mode = 0600;
  if (!protectedMode) {
    // Only the permission bits are kept. If the file cannot be examined, the mode stays at the
    // stricter 0600.
    if (auto info = sys::statPath(path)) mode = info->mode & 0777;
  }
  if (auto st = writeFileAtomic(backup, *data, mode); !st) return base::fail(IOErr(backup, "write-backup", st.error()));
  return backup;
}

base::Status checkBackupTarget(const std::string& target) {
  std::string backup = target + "-bak";
  // lstat does not follow links, so a link at the backup path is refused as not regular.
  auto info = sys::lstatPath(backup);
  if (!info) {
    if (info.error().is(base::kNotExist)) return {};
    return base::fail(IOErr(backup, "write-backup", info.error()));
  }
  if (info->isRegular()) return {};
  auto e = IOErr(backup, "write-backup", Error("not a regular file"));
  e.hint = "Move " + backup + " out of the way (it is where the backup goes), then retry install";
  return base::fail(e);
}

base::Status checkRoomFor(const std::string& target, uint64_t bytesNeeded) {
  std::string dir = sys::dirName(target);
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return {};  // unknown: the write itself will tell
  // f_bavail counts blocks open to ordinary users, in units of f_frsize: 10 blocks of 4096 give
  // 40960 bytes.
  uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (available >= bytesNeeded) return {};
  auto e = IOErr(dir, "check-space",
                 Error("need " + std::to_string(bytesNeeded) + " bytes, " + std::to_string(available) + " available"));
  e.hint = "Free some disk space, then retry install";
  return base::fail(e);
}

base::Status checkRewritePlan(const std::string& target, uint64_t size, bool willBackup) {
  if (willBackup) {
    if (auto st = checkBackupTarget(target); !st) return st;
  }
  // For 1000 bytes this asks for 2000 + 65536 = 67536 with a backup and 66536 without.
  return checkRoomFor(target, (willBackup ? 2 * size : size) + kEntryAllowance);
}

void removeStaleTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (!isTempName(name)) continue;
    std::string path = sys::joinPath({dir, name});
    struct stat st {};
    // Links, directories and files of other users are passed over even when the name fits.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    auto info = sys::lstatPath(path);
    // A modification time in the future gives a negative age, so such a file is kept.
    if (!info || now - info->mtimeNs < kStaleTempAgeNs) continue;
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace nuvemo::plugin
