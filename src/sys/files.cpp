#include "sys/files.h"
#include "sys/stat_time.h"

#include "sys/chunked_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace nuvemo::sys {

namespace {

FileInfo toInfo(const struct stat& st) {
  FileInfo fi;
  fi.mode = st.st_mode;
  fi.size = static_cast<uint64_t>(st.st_size);
  fi.mtimeNs = modTimeNs(st);
  return fi;
}

int closeKeepErrno(int fd) {
  int saved = errno;
  int rc = ::close(fd);
  errno = saved;
  return rc;
}

// Go's *LinkError: "rename <old> <new>: <cause>".
base::Error renameError(const std::string& from, const std::string& to, int err) {
  base::Error cause = base::errnoError(err);
  return base::Error::withCause("rename " + from + " " + to + ": " + cause.text(), cause);
}

}  // namespace

bool FileInfo::isDir() const { return S_ISDIR(mode); }
bool FileInfo::isRegular() const { return S_ISREG(mode); }
bool FileInfo::isSymlink() const { return S_ISLNK(mode); }

base::Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::fail(base::pathError("stat", path, errno));
  return toInfo(st);
}

base::Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::fail(base::pathError("lstat", path, errno));
  return toInfo(st);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

base::Status mkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(base::pathError("mkdir", path, ENOTDIR));
  }
  // Strip trailing slashes, then create the parent first.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto st2 = mkdirAll(path.substr(0, slash), mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(base::pathError("mkdir", path, err));
  }
  return {};
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<RegularFile> openRegularFile(const std::string& path, int extraFlags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
  if (fd < 0) return base::fail(base::pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    base::Error e = base::pathError("stat", path, errno);
    ::close(fd);
    return base::fail(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail("read " + path + ": not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return RegularFile(fd, toInfo(st));
}

base::Result<std::string> readFile(const std::string& path, uint64_t maxBytes) {
  auto file = openRegularFile(path);
  if (!file) return base::fail(file.error());
  return readRegularFile(*file, path, maxBytes);
}

base::Result<std::string> readRegularFile(const RegularFile& file, const std::string& path, uint64_t maxBytes) {
  auto tooLarge = [&] {
    std::string limit =
        maxBytes % (1 << 20) == 0 ? std::to_string(maxBytes >> 20) + " MiB" : std::to_string(maxBytes) + " bytes";
    return base::fail("read " + path + ": larger than " + limit);
  };
  if (file.info().size > maxBytes) return tooLarge();
  std::string out;
  out.reserve(static_cast<size_t>(file.info().size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::pathError("read", path, errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

std::mutex pendingMu;
std::set<std::string>& pendingTemps() {
  static std::set<std::string> temps;
  return temps;
}

// A temporary file registered for removal until it is renamed into place or deleted.
class PendingTemp {
 public:
  explicit PendingTemp(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(pendingMu);
    pendingTemps().insert(path_);
  }
  ~PendingTemp() {
    if (!committed_) ::unlink(path_.c_str());
    std::lock_guard lock(pendingMu);
    pendingTemps().erase(path_);
  }
  PendingTemp(const PendingTemp&) = delete;
  PendingTemp& operator=(const PendingTemp&) = delete;
  const std::string& path() const { return path_; }
  void committed() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

}  // namespace

void removePendingTemps() {
  std::lock_guard lock(pendingMu);
  for (const auto& p : pendingTemps()) ::unlink(p.c_str());
  pendingTemps().clear();
}

base::Status writeFileFsync(const std::string& path, std::string_view data, mode_t mode) {
  return writeFileViaTemp(path, baseName(path) + ".tmp-", data, mode);
}

namespace {

// The next piece to write, or nothing after the last.
using PieceSource = std::function<std::optional<std::string_view>()>;

base::Status writePiecesViaTemp(const std::string& path, std::string_view tempPrefix, const PieceSource& next,
                                mode_t mode) {
  std::string tmpl = joinPath({dirName(path), std::string(tempPrefix) + "XXXXXX"});
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::fail(base::pathError("open", tmpl, errno));
  PendingTemp tmp(tmpl);
  auto failTmp = [&](std::string_view op) {
    base::Error e = base::pathError(op, tmp.path(), errno);
    closeKeepErrno(fd);
    return base::fail(e);
  };
  while (std::optional<std::string_view> piece = next()) {
    size_t off = 0;
    while (off < piece->size()) {
      ssize_t n = ::write(fd, piece->data() + off, piece->size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failTmp("write");
      }
      off += static_cast<size_t>(n);
    }
  }
  // The umask must not loosen or tighten what the caller asked for.
  if (::fchmod(fd, mode) != 0) return failTmp("chmod");
  if (::fsync(fd) != 0) return failTmp("sync");
  if (::close(fd) != 0) return base::fail(base::pathError("close", tmp.path(), errno));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return base::fail(renameError(tmp.path(), path, errno));
  tmp.committed();
  syncDir(dirName(path));
  return {};
}

}  // namespace

base::Status writeFileViaTemp(const std::string& path, std::string_view tempPrefix, std::string_view data,
                              mode_t mode) {
  bool written = false;
  return writePiecesViaTemp(
      path, tempPrefix,
      [&]() -> std::optional<std::string_view> {
        if (written) return std::nullopt;
        written = true;
        return data;
      },
      mode);
}

base::Status writeFileViaTempChunks(const std::string& path, std::string_view tempPrefix, const ChunkFiller& fill,
                                    mode_t mode) {
  std::string chunk;
  bool more = true;
  return writePiecesViaTemp(
      path, tempPrefix,
      [&]() -> std::optional<std::string_view> {
        if (!more) return std::nullopt;
        chunk.clear();
        more = fill(chunk);
        return std::string_view(chunk);
      },
      mode);
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(base::pathError("remove", path, errno));
  return {};
}

void syncDir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace nuvemo::sys
