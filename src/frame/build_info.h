#pragma once
#include <string>

namespace nuvemo::frame {

struct BuildInfo {
  std::string Version = "dev";
  std::string Commit = "none";
  std::string Date = "unknown";
};

// Stores the stamp; an empty value keeps its default.
void SetBuildInfo(const std::string& version, const std::string& commit, const std::string& date);
BuildInfo Build();

// The stamp this executable was built with.
BuildInfo compiledBuildInfo();
// "linux/amd64", "darwin/arm64": operating system and processor as Go names them.
std::string platformName();
// The compiler this executable was built with, for the version text.
std::string compilerName();

}  // namespace nuvemo::frame
