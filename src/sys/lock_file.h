#pragma once
// An exclusive advisory lock (flock) on a companion lock file, held for the lifetime of
// the object. The lock file itself is never removed.
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::sys {

class LockFile {
 public:
  // `lockPath` is the lock file's own path (for example "<file>.lock").
  explicit LockFile(std::string lockPath);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens or creates the lock file (mode 0600) and blocks until the exclusive lock is
  // held. Errors are pathError("open"/"flock", lockPath, errno).
  [[nodiscard]] base::Status acquire();
  // The same, but gives up with the context's error once it is done.
  [[nodiscard]] base::Status acquire(const base::Context& ctx);
  void release();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace nuvemo::sys
