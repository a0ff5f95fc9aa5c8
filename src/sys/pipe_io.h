#pragma once
// Pipe helpers for talking to child processes; they differ between Linux and macOS.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace nuvemo::sys {

// Closes a descriptor this code owns and marks it closed.
inline void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose ends are not inherited by children (no pipe2 on macOS, where a spawn racing
// between the calls could still inherit them).
inline int cloexecPipe(int fds[2]) {
#ifdef __linux__
  return ::pipe2(fds, O_CLOEXEC);
#else
  int rc = ::pipe(fds);
  if (rc == 0) {
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
  return rc;
#endif
}

// A write to a pipe whose reader is gone fails with EPIPE instead of killing this process.
inline ssize_t writeNoSigpipe(int fd, const char* p, size_t n) {
#ifdef F_SETNOSIGPIPE
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, p, n);
#else
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, p, n);
  int err = errno;
  if (w < 0 && err == EPIPE) {
    struct timespec zero {
      0, 0
    };
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
#endif
}

}  // namespace nuvemo::sys
