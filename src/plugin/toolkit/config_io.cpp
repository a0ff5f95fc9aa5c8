/*
 * Reads settings files, parses JSON ones into a tree, and puts bytes back on disk by replacing the
 * file whole. Both writeConfigFileAtomic and writeFileThroughLink resolve a symbolic link through
 * settingsTarget and then hand the real path to writeFileAtomic, which takes its path as given.
 * planTargetPath runs the same link resolution ahead of time, so that a target that cannot be
 * replaced is found before a write is tried.
 */
#include "plugin/toolkit/config_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>

#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using output::IOErr;

namespace {

// The first byte that does not belong to valid UTF-8, or npos.
size_t invalidUTF8Offset(std::string_view s) {
  for (size_t i = base::asciiEnd(s, 0); i < s.size(); i = base::asciiEnd(s, i)) {
    base::Rune r = base::decodeRune(s, i);
    if (!r.valid) return i;
    i += r.width;
  }
  return std::string_view::npos;
}

}  // namespace

// Callers must test tree before using it: a missing file and a top-level null both leave it
// absent, and only exists tells the two apart.
base::Result<ConfigDoc> readConfig(const std::string& path) {
  auto data = sys::readFile(path);
  if (!data) {
    if (data.error().is(base::kNotExist)) return ConfigDoc{};
    return base::fail(IOErr(path, "read", data.error()));
  }
  // Empty text is not valid JSON, so it is answered before the parser sees it. A file holding just
  // a newline is not empty and goes on to the parser.
  if (data->empty()) return ConfigDoc{codec::Value::object(), true};
  // The JSON reader would turn such bytes into U+FFFD, and the rewrite would then damage
  // another program's entry (a Latin-1 path in its arguments) for good.
  if (size_t at = invalidUTF8Offset(*data); at != std::string_view::npos) {
    auto e = IOErr(path, "parse-json", Error("invalid UTF-8 at byte offset " + std::to_string(at)));
    e.hint = "The file holds bytes that are not UTF-8; save it as UTF-8 (or fix the bytes at that offset), then retry";
    return base::fail(e);
  }
  auto tree = codec::parseJSON(*data);
  // Collects a syntax error or a wrong top-level type, so that both leave with the same step name
  // and hint. For `[1]` parsing succeeds and the type check sets it; for an object it stays unset.
  Error cause;
  if (!tree) {
    cause = tree.error();
  } else if (tree->isNull()) {
    return ConfigDoc{std::nullopt, true};
  } else if (!tree->isObject()) {
    cause = Error("json: cannot unmarshal " + tree->typeName() + " into Go value of type map[string]interface {}");
  }
  if (cause) {
    auto e = IOErr(path, "parse-json", cause);
    e.hint = "Config is not valid JSON; fix it manually before re-running";
    return base::fail(e);
  }
  return ConfigDoc{std::move(*tree), true};
}

mode_t configWriteMode(const std::string& path, bool secrecy) {
  if (secrecy) return 0600;
  auto info = sys::statPath(path);
  if (!info) return 0600;
  // Drops the file type and the setuid, setgid and sticky bits: 0100644 becomes 0644.
  return info->mode & 0777;
}

base::Status writeConfigAtomic(const std::string& path, const codec::Value& tree, bool secrecy) {
  return writeConfigFileAtomic(path, jsonMarshalIndent(tree), secrecy);
}

base::Status writeConfigFileAtomic(const std::string& path, std::string_view bytes, bool secrecy) {
  // Writing over a link would replace it with a plain file; its target is replaced instead.
  auto target = settingsTarget(path);
  if (!target) return base::fail(target.error());
  // realpath has followed the whole chain, so the second call gets its own argument back from
  // settingsTarget and goes on to write. The mode and the notice below then concern the real file,
  // not the link.
  if (*target != path) return writeConfigFileAtomic(*target, bytes, secrecy);
  mode_t mode = configWriteMode(path, secrecy);
  // Has to look before the write, which replaces the old bits. 0644 & 0077 is 0044, so a file
  // others could read is noted; one already at 0600 gives 0 and stays quiet.
  if (auto info = sys::statPath(path); info && (info->mode & 0077) != 0 && mode == 0600) {
    configNoticeWriter() << "note: tightened " << path << " to 0600 — it stores an Nuvemo agent token\n";
  }
  if (auto st = writeFileAtomic(path, bytes, mode); !st) return base::fail(IOErr(path, "write-config", st.error()));
  return {};
}

base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  removeStaleTemps(sys::dirName(path));
  return sys::writeFileFsync(path, bytes, mode);
}

base::Status writeFileThroughLink(const std::string& path, std::string_view bytes, mode_t mode) {
  auto target = settingsTarget(path);
  if (!target) return base::fail(target.error());
  return writeFileAtomic(*target, bytes, mode);
}

base::Result<OptionalText> readOptionalFile(const std::string& path) {
  auto data = sys::readFile(path);
  if (!data) {
    // A missing file and an empty one both give empty text; found is what separates them.
    if (data.error().is(base::kNotExist)) return OptionalText{};
    return base::fail(IOErr(path, "read", data.error()));
  }
  return OptionalText{std::move(*data), true};
}

base::Result<std::string> planTargetPath(const std::string& configPath) {
  if (configPath.empty()) return base::fail(output::Invalid("configPath is required", ""));
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  // A link is kept: its target is what gets replaced, so that folder must be writable.
  auto file = settingsTarget(*abs);
  if (!file) return base::fail(file.error());
  std::string dir = sys::dirName(*file);
  // Comes before the access check, which would fail on a folder that does not exist yet.
  if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(dir, "mkdir-parent", st.error()));
  // The commit replaces the file through a temporary beside it; find out now, before the
  // backend rotates the token, whether that can work.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return base::fail(IOErr(dir, "check-writable", base::pathError("access", dir, errno)));
  }
  // The path before link resolution, so the writers resolve the link again when they run.
  return *abs;
}

base::Result<std::string> absPath(const std::string& path) {
  // An absolute path does not need the working directory, so it works even where getcwd fails, as
  // it does when that folder has been deleted.
  if (!path.empty() && path[0] == '/') return sys::cleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return base::fail(base::pathError("getwd", ".", errno));
  return sys::joinPath({buf, path});
}

base::Result<std::string> settingsTarget(const std::string& path) {
  auto link = sys::lstatPath(path);
  // A path lstat cannot read, such as a file not created yet, comes back unchanged and without an
  // error; a real problem shows when the caller opens it.
  if (!link || !link->isSymlink()) return path;
  auto refuse = [&](const std::string& why) {
    auto e = IOErr(path, "symlink", Error(why));
    e.hint = "Point the link at an existing settings file (or replace it with one), then retry install";
    return base::fail(e);
  };
  char buf[PATH_MAX];
  // Needs every part of the chain to exist: a dangling link fails with ENOENT and a loop with
  // ELOOP, and both end in the refusal.
  if (::realpath(path.c_str(), buf) == nullptr) {
    return refuse("is a symbolic link that cannot be followed: " + base::errnoError(errno).text());
  }
  std::string target = buf;
  auto info = sys::statPath(target);
  if (!info) return refuse("is a symbolic link that cannot be followed: " + info.error().text());
  if (!info->isRegular()) return refuse("is a symbolic link to " + target + ", which is not a regular file");
  return target;
}

}  // namespace nuvemo::plugin
