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

// A file the walk found. The walk gathers these small records and makes the items once
// it knows how many there are, so the list of items is never grown (and copied) piecemeal.
struct Found {
  std::string path;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

void addFound(std::vector<Found>& out, std::string path, const struct stat& st) {
  out.push_back({std::move(path), static_cast<int64_t>(st.st_size), sys::modTimeNs(st)});
}

struct Entry {
  std::string name;
  unsigned char type;
};

// Walks the folder open at `fd` (which it closes). Entries are looked up relative to
// their folder, directories by the type the listing gives, and only files with the
// wanted name are examined, once. Symbolic links to folders are not followed, so a
// loop under a root cannot trap the walk; a link to a file counts as the file.
void walkDir(int fd, const std::string& dir, std::string_view suffix, std::vector<Found>& out) {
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
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      int sub = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) walkDir(sub, prefix + e.name, suffix, out);
      continue;
    }
    if (!std::string_view(e.name).ends_with(suffix)) continue;
    if (::fstatat(fd, e.name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    addFound(out, prefix + e.name, st);
  }
  ::closedir(d);
}

}  // namespace

std::vector<Item> walkSessionFiles(const std::vector<std::string>& roots, std::string_view suffix,
                                   const PlatformID& platform) {
  std::vector<Found> found;
  for (const auto& root : roots) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) walkDir(fd, sys::cleanPath(root), suffix, found);
    } else if (std::string_view(root).ends_with(suffix)) {
      addFound(found, root, st);
    }
  }
  std::vector<Item> out(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    Item& item = out[i];
    item.Platform = platform;
    item.Path = std::move(found[i].path);
    item.SizeBytes = found[i].size;
    item.mtimeNs = found[i].mtimeNs;
    item.UpdatedAt = formatRFC3339(floorDiv(item.mtimeNs, 1'000'000'000));
  }
  return out;
}

}  // namespace nuvemo::importer
