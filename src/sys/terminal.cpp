/*
 * Reads a typed line one byte at a time, polling in short slices so that a finished context is
 * noticed even while nothing is typed.
 */
#include "sys/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace nuvemo::sys {

namespace {
// How often a waiting read looks at the context.
constexpr int kPollMillis = 50;
}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

base::Result<std::optional<std::string>> readLine(int fd, const base::Context& ctx) {
  std::string line;
  while (true) {
    if (ctx.done()) return base::fail(ctx.err());
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kPollMillis);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errnoError(errno));
    }
    if (ready == 0) continue;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::fail(base::errnoError(errno));
    }
    // Text cut off by the end of input still counts as a line: "ab" with no line feed returns
    // "ab". A bare line feed gives an empty string, not nullopt.
    if (n == 0) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    if (c == '\n') return std::optional<std::string>(std::move(line));
    line += c;
  }
}

}  // namespace nuvemo::sys
