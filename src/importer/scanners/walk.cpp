#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "importer/scanners/claude.h"
#include "importer/text.h"
#include "sys/files.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void addItem(std::vector<Item>& out, std::string path, const struct stat& st, const PlatformID& platform) {
  Item& item = out.emplace_back();
  item.Platform = platform;
  item.Path = std::move(path);
  item.SizeBytes = static_cast<int64_t>(st.st_size);
  item.mtimeNs = sys::modTimeNs(st);
  item.UpdatedAt = formatRFC3339(floorDiv(item.mtimeNs, 1'000'000'000));
}

struct Entry {
  std::string name;
  unsigned char type;
};

// Walks the folder open at `fd` (which it closes). Entries are looked up relative to
// their folder, directories by the type the listing gives, and only files with the
// wanted name are examined, once. Symbolic links to folders are not followed, so a
// loop under a root cannot trap the walk; a link to a file counts as the file.
void walkDir(int fd, const std::string& dir, std::string_view suffix, const PlatformID& platform,
             std::vector<Item>& out) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<Entry> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") entries.push_back({std::string(n), e->d_type});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Paths below a root are the clean root joined with plain names.
  std::string prefix = dir == "/" ? dir : dir == "." ? "" : dir + "/";
  for (const auto& e : entries) {
    unsigned char type = e.type;
    struct stat st{};
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      int sub = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walkDir(sub, prefix + e.name, suffix, platform, out);
      continue;
    }
    if (!std::string_view(e.name).ends_with(suffix)) continue;
    if (::fstatat(fd, e.name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    addItem(out, prefix + e.name, st, platform);
  }
  ::closedir(d);
}

}  // namespace

std::vector<Item> walkSessionFiles(const std::vector<std::string>& roots, std::string_view suffix,
                                   const PlatformID& platform) {
  std::vector<Item> out;
  for (const auto& root : roots) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) walkDir(fd, sys::cleanPath(root), suffix, platform, out);
    } else if (std::string_view(root).ends_with(suffix)) {
      addItem(out, root, st, platform);
    }
  }
  return out;
}

}  // namespace nuvemo::importer
