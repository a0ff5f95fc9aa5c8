#include "frame/build_info.h"

#include <mutex>
#include <shared_mutex>

#include "build_stamp.h"

namespace nuvemo::frame {

namespace {
std::shared_mutex& stampMutex() {
  static std::shared_mutex m;
  return m;
}
BuildInfo& stamp() {
  static BuildInfo b;
  return b;
}
}  // namespace

void SetBuildInfo(const std::string& version, const std::string& commit, const std::string& date) {
  std::unique_lock lock(stampMutex());
  BuildInfo defaults;
  stamp().Version = version.empty() ? defaults.Version : version;
  stamp().Commit = commit.empty() ? defaults.Commit : commit;
  stamp().Date = date.empty() ? defaults.Date : date;
}

BuildInfo Build() {
  std::shared_lock lock(stampMutex());
  return stamp();
}

BuildInfo compiledBuildInfo() { return BuildInfo{NUVEMO_BUILD_VERSION, NUVEMO_BUILD_COMMIT, NUVEMO_BUILD_DATE}; }

std::string platformName() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__)
  std::string arch = "amd64";
#elif defined(__aarch64__)
  std::string arch = "arm64";
#elif defined(__i386__)
  std::string arch = "386";
#else
  std::string arch = "unknown";
#endif
  return os + "/" + arch;
}

std::string compilerName() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace nuvemo::frame
