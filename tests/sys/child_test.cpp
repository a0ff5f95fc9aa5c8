// The spawner on its own, as the long-lived app-server child uses it: the caller holds
// the pipes and decides when to kill and reap.
#include "sys/child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace nuvemo::sys {
namespace {

std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Child start(const std::string& script, ChildStream in = ChildStream::Null) {
  SpawnRequest req;
  req.argv = {"/bin/sh", "-c", script};
  req.in = in;
  auto child = spawnChild(base::Context::background(), req);
  EXPECT_TRUE(child) << (child ? "" : child.error().text());
  return child ? std::move(*child) : Child();
}

TEST(ChildTest, PipesOnAllThreeStreamsBelongToTheCaller) {
  Child child = start("read line; echo \"got $line\"; echo oops >&2; exit 4", ChildStream::Pipe);
  int in = child.releaseFd(0);
  ASSERT_GE(in, 0);
  EXPECT_EQ(child.releaseFd(0), -1);  // handed over once
  ASSERT_EQ(::write(in, "ping\n", 5), 5);
  ::close(in);
  EXPECT_EQ(readToEnd(child.releaseFd(1)), "got ping\n");
  EXPECT_EQ(readToEnd(child.releaseFd(2)), "oops\n");
  child.reap();
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(exitError(child.waitStatus()).text(), "exit status 4");
}

TEST(ChildTest, KillGroupEndsWhatTheChildStarted) {
  // The grandchild holds the output pipe too, so the pipe ends only once it has died.
  Child child = start("sleep 30 & echo started; wait");
  int out = child.releaseFd(1);
  std::string line;
  for (char c = 0; c != '\n' && ::read(out, &c, 1) == 1;) line += c;
  ASSERT_EQ(line, "started\n");
  EXPECT_FALSE(child.tryReap());
  child.killGroup();
  pollfd end{out, POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, 5000), 1) << "a process of the group survived";
  EXPECT_EQ(readToEnd(out), "");
  child.reap();
  EXPECT_EQ(exitError(child.waitStatus()).text(), "signal: killed");
}

TEST(ChildTest, DecodesHowTheChildEnded) {
  struct Case {
    std::string script;
    int exitCode, signal;
    std::string text;
  } cases[] = {
      {"exit 0", 0, 0, ""},
      {"exit 255", 255, 0, "exit status 255"},
      {"kill -HUP $$", -1, SIGHUP, "signal: hangup"},
      {"ulimit -c 0; kill -ABRT $$", -1, SIGABRT, "signal: aborted"},
      {"kill -USR2 $$", -1, SIGUSR2, "signal: user defined signal 2"},
      {"kill -40 $$", -1, 40, "signal: signal 40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Child child = start(c.script);
    child.reap();
    ChildExitStatus how = decodeWaitStatus(child.waitStatus());
    EXPECT_EQ(how.exitCode, c.exitCode);
    EXPECT_EQ(how.signal, c.signal);
    base::Error err = exitError(child.waitStatus(), base::Error::fromTag(base::kDeadlineExceeded));
    EXPECT_EQ(err.text(), c.text);
    if (c.text.empty()) continue;
    ASSERT_NE(err.as<ChildExitStatus>(), nullptr);
    EXPECT_EQ(err.as<ChildExitStatus>()->signal, c.signal);
    // Only a signal death can be our kill; an exit status never claims the cause.
    EXPECT_EQ(err.is(base::kDeadlineExceeded), c.signal != 0);
  }
}

}  // namespace
}  // namespace nuvemo::sys
