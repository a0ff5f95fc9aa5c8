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
  mode_t mode = 0;    // the full st_mode (type and permission bits)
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

// The whole file; errors are pathError("open"/"read", path, errno).
base::Result<std::string> readFile(const std::string& path);

// Writes `data` to "<path>.tmp" (a stale one is removed first; the new one is created
// exclusively with `mode`), flushes it, renames it over `path` and flushes the directory.
// On failure the temporary file is removed and `path` is left as it was.
base::Status writeFileFsync(const std::string& path, std::string_view data, mode_t mode);

// Writes `data` to a fresh "<dir>/<tempPrefix><random>" (mode 0600 while written), sets
// `mode`, flushes, renames it over `path` and flushes the directory. For files whose
// writers already hold a lock, so no fixed temporary name is needed.
base::Status writeFileViaTemp(const std::string& path, std::string_view tempPrefix, std::string_view data,
                              mode_t mode);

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
