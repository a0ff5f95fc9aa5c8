/*
 * Replaces a destination directory with a copy of a bundle tree. copyTreeAtomic checks the source,
 * deletes and recreates the destination, then lets copyDir recurse through the source. Atomic
 * replacement holds for each file, not for the tree: the first error ends the copy, with the files
 * written so far in place.
 */
#include "plugin/toolkit/copy_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "sys/files.h"

namespace nuvemo::plugin {

namespace fs = std::filesystem;
using output::IOErr;

namespace {

base::Error codeError(const std::error_code& ec) { return base::Error(ec.message()); }

// Walks one directory in lexical order, as Go's filepath.Walk does.
base::Status copyDir(const std::string& srcDir, const std::string& destDir) {
  std::error_code ec;
  std::vector<std::string> names;
  // With ec passed in, a failure to open or advance ends the loop and is reported below. Names are
  // gathered first because directory order is unspecified.
  for (fs::directory_iterator it(srcDir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return base::fail(IOErr(srcDir, "walk-bundle", codeError(ec)));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = sys::joinPath({srcDir, name});
    std::string target = sys::joinPath({destDir, name});
    // Does not follow links, so a symbolic link is neither a directory nor a regular file here and
    // is skipped; the recursion cannot be led into a loop.
    auto info = sys::lstatPath(path);
    if (!info) return base::fail(IOErr(path, "walk-bundle", info.error()));
    if (info->isDir()) {
      if (name == ".git") continue;
      if (auto st = sys::mkdirAll(target, 0755); !st) return base::fail(IOErr(target, "mkdir-dest", st.error()));
      if (auto st = copyDir(path, target); !st) return st;
      continue;
    }
    if (!info->isRegular()) continue;
    auto data = sys::readFile(path);
    if (!data) return base::fail(IOErr(path, "read-bundle-file", data.error()));
    if (auto st = sys::mkdirAll(destDir, 0755); !st) return base::fail(IOErr(destDir, "mkdir-dest", st.error()));
    if (auto st = writeFileAtomic(target, *data, 0644); !st) {
      return base::fail(IOErr(target, "write-bundle-file", st.error()));
    }
  }
  return {};
}

}  // namespace

base::Status copyTreeAtomic(const std::string& src, const std::string& dest) {
  // Follows links, unlike the walk, so src itself may be a link to a directory.
  auto info = sys::statPath(src);
  if (!info) return base::fail(IOErr(src, "stat-bundle", info.error()));
  if (!info->isDir()) {
    return base::fail(
        output::Invalid("plugin bundle source " + src + " is not a directory",
                        "NUVCLI_KIMICODE_PLUGIN_SOURCE must point at the @nuvemo/kimicode bundle directory"));
  }
  std::error_code ec;
  // Runs after the source checks, so a bad src leaves the old destination in place. A dest that
  // does not exist is no error.
  fs::remove_all(dest, ec);
  if (ec) return base::fail(IOErr(dest, "rm-dest", codeError(ec)));
  if (auto st = sys::mkdirAll(dest, 0755); !st) return base::fail(IOErr(dest, "mkdir-dest", st.error()));
  return copyDir(src, dest);
}

}  // namespace nuvemo::plugin
