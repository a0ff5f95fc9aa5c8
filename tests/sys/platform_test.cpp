// The helpers that hide where Linux and macOS differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_env.h"
#include "sys/files.h"
#include "sys/host_name.h"
#include "sys/signal_wait.h"
#include "sys/stat_time.h"

namespace nuvemo::sys {
namespace {

using namespace std::chrono_literals;

TEST(StatTime, ModificationTimeToTheNanosecond) {
  testing::TempDir dir;
  const std::string path = (dir / "f").string();
  testing::writeFile(path, "x");
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(modTimeNs(st), 1'700'000'000'123'456'789);
  auto info = statPath(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mtimeNs, 1'700'000'000'123'456'789);
}

TEST(HostName, IsTheNodeName) {
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_FALSE(hostName().empty());
  EXPECT_EQ(hostName(), u.nodename);
}

TEST(SignalWait, TakesTheSignalOrRunsOutLeavingNothingPending) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);  // threads started below inherit it

  EXPECT_EQ(waitSignalFor(set, 20ms), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGUSR1), 0) << "the wake-up signal was left pending";

  std::thread sender([] {
    std::this_thread::sleep_for(20ms);
    ::kill(::getpid(), SIGUSR1);
  });
  EXPECT_EQ(waitSignalFor(set, 1h), SIGUSR1);  // hangs until the test's time limit if missed
  sender.join();

  ::kill(::getpid(), SIGUSR1);
  EXPECT_EQ(waitSignalFor(set, 1h), SIGUSR1) << "a signal already pending is taken";

  sigset_t none;
  sigemptyset(&none);
  EXPECT_EQ(waitSignalFor(none, 1h), 0) << "an empty set has nothing to wait for";
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace nuvemo::sys
