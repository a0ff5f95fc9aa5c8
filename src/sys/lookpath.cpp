#include "sys/lookpath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/strings.h"
#include "sys/files.h"
#include "sys/process.h"

namespace nuvemo::sys {

namespace {

// 0 when `file` is an executable regular file, else the errno that says why not.
int findExecutable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  int err = errno;
  if (err != ENOSYS && err != EPERM) return err;
  return (st.st_mode & 0111) != 0 ? 0 : EACCES;
}

base::Error execError(std::string_view name, const base::Error& cause) {
  return base::Error::wrap("exec: " + base::goQuote(name), cause);
}

}  // namespace

base::Result<std::string> lookPathIn(std::string_view name, std::string_view pathValue) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    int err = findExecutable(file);
    if (err == 0) return file;
    return base::fail(execError(name, base::errnoError(err)));
  }
  for (std::string dir : base::split(pathValue, ":")) {
    if (dir.empty()) dir = ".";
    std::string candidate = joinPath({dir, file});
    if (findExecutable(candidate) != 0) continue;
    if (candidate.empty() || candidate[0] != '/') {
      return base::fail(execError(name, base::Error("cannot run executable found relative to current directory")));
    }
    return candidate;
  }
  return base::fail(execError(name, base::Error::fromTag(kExecNotFound)));
}

base::Result<std::string> lookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return lookPathIn(name, path ? path : "");
}

base::Result<std::string> homeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return base::fail("$HOME is not defined");
}

}  // namespace nuvemo::sys
