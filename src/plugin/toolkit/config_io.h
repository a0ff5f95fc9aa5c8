#pragma once
// Reading, backing up and atomically rewriting files that belong to agent hosts.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::plugin {

struct ConfigDoc {
  std::optional<codec::Value> tree;  // absent for a missing file or a top-level null
  bool exists = false;
};

// A JSON settings file whose top level must be an object; an empty file is {}.
base::Result<ConfigDoc> readConfig(const std::string& path);

// 0600 with `secrecy`, else the file's own permission bits (0600 when unknown).
mode_t configWriteMode(const std::string& path, bool secrecy);
// Writes the tree in the host layout; see writeConfigFileAtomic.
base::Status writeConfigAtomic(const std::string& path, const codec::Value& tree, bool secrecy);
// Writes bytes with configWriteMode, noting when a readable file is tightened to 0600.
// A symbolic link is kept and its target replaced (see settingsTarget).
base::Status writeConfigFileAtomic(const std::string& path, std::string_view bytes, bool secrecy);
// A unique temporary file beside path, flushed, renamed over it; a plain error on failure.
// Temporary files a killed run left in that folder go first.
base::Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode);
// writeFileAtomic for a file the user may keep as a symbolic link: the link stays and its
// regular target is replaced (see settingsTarget, whose "io" error a bad link gives).
base::Status writeFileThroughLink(const std::string& path, std::string_view bytes, mode_t mode);

struct OptionalText {
  std::string text;
  bool found = false;
};
base::Result<OptionalText> readOptionalFile(const std::string& path);

// The checks every plan makes on its target before the backend is asked: an empty path
// is invalid_args, then the absolute path ("abs-path"), a symbolic link only to a regular
// file (see settingsTarget), the real file's folder created with 0700 ("mkdir-parent")
// and writable ("check-writable"). Returns the absolute path, which may be the link.
base::Result<std::string> planTargetPath(const std::string& configPath);

// Go's filepath.Abs: the path joined to the working directory and cleaned.
base::Result<std::string> absPath(const std::string& path);
// The file to read, back up and replace for the settings at `path`: path itself, or the
// regular file a symbolic link (or chain of links) leads to, so that a link kept in a
// dotfiles repository stays a link and its target is replaced in its own folder. A
// dangling link or one to anything but a regular file fails with an "io" error.
base::Result<std::string> settingsTarget(const std::string& path);

}  // namespace nuvemo::plugin
