// The helpers that hide where Linux and macOS differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Calls that macOS lacks go through the helpers above; only the helpers name them. The
// compile check for macOS finds these too, but only in CI, so they are caught here first.
TEST(Portability, SourcesUseTheHelpers) {
  struct Banned {
    std::string token, helper;
  };
  const std::vector<Banned> banned = {
      {"st_mtim", "sys::modTimeNs"},      {"st_mtimespec", "sys::modTimeNs"}, {"sigtimedwait", "sys::waitSignalFor"},
      {"HOST_NAME_MAX", "sys::hostName"}, {"jthread", "base::StopThread"},    {"stop_token", "base::StopThread"},
      {"pipe2", "sys::cloexecPipe"},
  };
  const std::set<std::string> helpers = {"sys/stat_time.cpp", "sys/pipe_io.h"};
  auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const std::filesystem::path src = std::filesystem::path(NUVEMO_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = entry.path().lexically_relative(src).generic_string();
    if (helpers.contains(rel)) continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      line = line.substr(0, line.find("//"));  // comments may name them
      for (const auto& b : banned) {
        for (size_t at = line.find(b.token); at != std::string::npos; at = line.find(b.token, at + 1)) {
          const size_t end = at + b.token.size();
          if ((at > 0 && isWordChar(line[at - 1])) || (end < line.size() && isWordChar(line[end]))) continue;
          ADD_FAILURE() << "src/" << rel << ":" << n << " uses " << b.token << ", which macOS lacks; use " << b.helper;
        }
      }
    }
  }
  EXPECT_GT(files, 100) << "the sources were not found under " << src;
}

}  // namespace
}  // namespace nuvemo::sys
