#include "sys/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace nuvemo::sys {

LockFile::LockFile(std::string lockPath) : path_(std::move(lockPath)) {}

LockFile::~LockFile() { release(); }

base::Status LockFile::acquire() {
  if (fd_ >= 0) return {};
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::pathError("open", path_, errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return base::fail(base::pathError("flock", path_, err));
  }
  fd_ = fd;
  return {};
}

base::Status LockFile::acquire(const base::Context& ctx) {
  if (fd_ >= 0) return {};
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::pathError("open", path_, errno));
  // flock cannot be interrupted by the context, so try without blocking and wait between.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return base::fail(base::pathError("flock", path_, err));
    }
    if (ctx.waitFor(std::chrono::milliseconds(10))) {
      ::close(fd);
      return base::fail(ctx.err());
    }
  }
  fd_ = fd;
  return {};
}

void LockFile::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace nuvemo::sys
