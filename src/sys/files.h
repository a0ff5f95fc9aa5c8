#pragma once
// File helpers: status with nanosecond times, recursive creation, whole-file reads and
// the crash-safe write (temporary file, flush, rename, directory flush).
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::sys {

struct FileInfo {
  mode_t mode = 0;  // the full st_mode (type and permission bits)
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // nanoseconds since the epoch
  bool isDir() const;
  bool isRegular() const;
  bool isSymlink() const;
  mode_t perm() const { return mode & 07777; }
};

// stat(2) / lstat(2); errors are pathError("stat"/"lstat", path, errno).
base::Result<FileInfo> statPath(const std::string& path);
base::Result<FileInfo> lstatPath(const std::string& path);
bool exists(const std::string& path);

// Creates `path` and missing parents with `mode`; existing directories keep theirs.
// Errors are pathError("mkdir", <the directory that failed>, errno).
base::Status mkdirAll(const std::string& path, mode_t mode);

// Size caps for whole-file reads, by kind of file: host settings and import state may be
// large; credentials, account, install marks and the configuration file are small.
inline constexpr uint64_t kMaxSettingsBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxSmallFileBytes = uint64_t{1} << 20;

// A read-only descriptor of a regular file, closed with the object.
class RegularFile {
 public:
  RegularFile(int fd, FileInfo info) : fd_(fd), info_(info) {}
  ~RegularFile();
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), info_(o.info_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  int fd() const { return fd_; }
  const FileInfo& info() const { return info_; }

 private:
  int fd_;
  FileInfo info_;
};

// Opens `path` without blocking (a named pipe or a device never stalls the open) and
// refuses anything but a regular file: "read <path>: not a regular file".
// Open errors are pathError("open", path, errno). `extraFlags` are added to the open
// flags (O_NOFOLLOW refuses a symbolic link).
base::Result<RegularFile> openRegularFile(const std::string& path, int extraFlags = 0);

// The rest of an open regular file, at most `maxBytes` ("read <path>: larger than N MiB"
// beyond, also when it grows while read); read errors are pathError("read", path, errno).
base::Result<std::string> readRegularFile(const RegularFile& file, const std::string& path, uint64_t maxBytes);

// The whole regular file, at most `maxBytes` ("read <path>: larger than N MiB" beyond);
// errors as openRegularFile, and pathError("read", path, errno).
base::Result<std::string> readFile(const std::string& path, uint64_t maxBytes = kMaxSettingsBytes);

// Writes `data` to a fresh "<dir>/<name>.tmp-<random>" beside `path` (0600 while written),
// sets `mode`, flushes it, renames it over `path` and flushes the directory. Concurrent
// writers never share or remove each other's temporary file; on failure (or a signal that
// ends the program) the temporary file is removed and `path` is left as it was.
base::Status writeFileFsync(const std::string& path, std::string_view data, mode_t mode);

// The same with the temporary name "<dir>/<tempPrefix><random>".
base::Status writeFileViaTemp(const std::string& path, std::string_view tempPrefix, std::string_view data, mode_t mode);

// Removes the temporary files of writes still in progress; for the signal path, which
// ends the program without unwinding.
void removePendingTemps();

// unlink(2); errors are pathError("remove", path, errno).
base::Status removeFile(const std::string& path);
// Flushes a directory's entries to stable storage, ignoring failures.
void syncDir(const std::string& dir);

// Directory part and last element of a slash-separated path, as Go's filepath.Dir/Base.
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);
// Joins path elements with "/" and cleans the result, as Go's filepath.Join.
std::string joinPath(std::initializer_list<std::string_view> parts);
// Go's filepath.Clean: no "." or ".." elements, no repeated or trailing "/"; "" gives ".".
std::string cleanPath(std::string_view path);

}  // namespace nuvemo::sys
