#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "importer/scanners/claude.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Symbolic links to folders are not followed, so a loop under a root cannot trap the
// walk; a link to a file counts as the file.
void walkDir(const std::string& dir, std::string_view suffix, const PlatformID& platform, std::vector<Item>& out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = sys::joinPath({dir, name});
    auto info = sys::lstatPath(path);
    if (!info) continue;
    if (info->isDir()) {
      walkDir(path, suffix, platform, out);
      continue;
    }
    if (!std::string_view(path).ends_with(suffix)) continue;
    if (info->isSymlink()) {
      info = sys::statPath(path);
      if (!info || info->isDir()) continue;
    }
    Item item;
    item.Platform = platform;
    item.Path = path;
    item.SizeBytes = static_cast<int64_t>(info->size);
    item.UpdatedAt = formatRFC3339(floorDiv(info->mtimeNs, 1'000'000'000));
    out.push_back(std::move(item));
  }
}

}  // namespace

std::vector<Item> walkSessionFiles(const std::vector<std::string>& roots, std::string_view suffix,
                                   const PlatformID& platform) {
  std::vector<Item> out;
  for (const auto& root : roots) {
    auto info = sys::statPath(root);
    if (!info) continue;
    if (info->isDir()) {
      walkDir(root, suffix, platform, out);
    } else if (std::string_view(root).ends_with(suffix)) {
      Item item;
      item.Platform = platform;
      item.Path = root;
      item.SizeBytes = static_cast<int64_t>(info->size);
      item.UpdatedAt = formatRFC3339(floorDiv(info->mtimeNs, 1'000'000'000));
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace nuvemo::importer
