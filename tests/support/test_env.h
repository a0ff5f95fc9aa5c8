#pragma once
// Test helpers: a private temporary directory per test, file helpers, and running the
// built executable as a real child process with its own environment.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace nuvemo::testing {

// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for the scope and restores the previous values after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  void set(const std::string& name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content, int mode = 0644);
int fileMode(const std::filesystem::path& p);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string stdinData;
  std::string cwd;
  bool stdoutIsTTY = false;  // run under a pseudo-terminal for stdout (and stdin)
  int timeoutSeconds = 60;
  // Sent to the child once (0: none): when standard output first holds
  // `signalAfter` if that is set, else `signalAfterMs` after it started and once the
  // child blocks that signal to wait for it (so a slow start cannot take it unprepared).
  int signal = 0;
  std::string signalAfter{};
  int signalAfterMs = 0;
  bool stderrIsTTY = false;  // with stdoutIsTTY: stderr goes to the same terminal
};

// Runs argv[0] with the given arguments, capturing stdout and stderr.
RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts);
// Runs the built nuvemo-desktop-helper with HOME and the XDG folders inside `home`.
RunResult runHelper(const std::vector<std::string>& args, const std::string& home,
                    std::map<std::string, std::string> extraEnv = {}, bool tty = false);
// A minimal environment (PATH, HOME, XDG dirs, LANG) rooted at `home`.
std::map<std::string, std::string> sandboxEnv(const std::string& home);

}  // namespace nuvemo::testing
