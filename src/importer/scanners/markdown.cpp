#include "importer/scanners/markdown.h"

#include <dirent.h>
#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/strings.h"
#include "importer/convid.h"
#include "importer/platforms.h"
#include "importer/redact.h"
#include "importer/tables.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

struct MarkdownZone {
  std::string personaDir;  // one level deep
  std::string treeDir;     // recursive
};

std::optional<MarkdownZone> markdownZonesForHome(const std::string& root) {
  std::string clean = sys::cleanPath(root);
  for (const auto& [platform, home] : agentHomeDirs()) {
    std::string h = sys::cleanPath(home);
    if (h != clean) continue;
    if (platform == kClaudeCode) return MarkdownZone{h, sys::joinPath({h, "projects"})};
    if (platform == kOpenClaw)
      return MarkdownZone{sys::joinPath({h, "workspace"}), sys::joinPath({h, "workspace", "memory"})};
    return MarkdownZone{h, sys::joinPath({h, "memories"})};
  }
  return std::nullopt;
}

bool hasMarkdownName(std::string_view name) {
  return name.size() >= 3 && base::toLower(name.substr(name.size() - 3)) == ".md";
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class Lister {
 public:
  // A Markdown file: a regular file (no folder, link or pipe), at most 1 MiB, listed once.
  void consider(const std::string& path, const sys::FileInfo& info) {
    if (!info.isRegular() || !hasMarkdownName(sys::baseName(path))) return;
    if (info.size > static_cast<uint64_t>(kMarkdownMaxFileBytes) || !seen_.insert(path).second) return;
    Item item;
    item.Platform = kMarkdown;
    item.Path = path;
    item.SizeBytes = static_cast<int64_t>(info.size);
    item.UpdatedAt = formatRFC3339(floorDiv(info.mtimeNs, 1'000'000'000));
    item.OwnerPlatform = ownerForMarkdownPath(path);
    items_.push_back(std::move(item));
  }

  void depth1(const std::string& dir) {
    for (const auto& name : sortedNames(dir)) {
      std::string path = sys::joinPath({dir, name});
      if (auto info = sys::lstatPath(path)) consider(path, *info);
    }
  }

  void tree(const std::string& dir) {
    auto info = sys::statPath(dir);
    if (!info || !info->isDir()) return;
    walk(dir);
  }

  std::vector<Item> take() { return std::move(items_); }

 private:
  // Links to folders are not followed, so a loop cannot trap the walk.
  void walk(const std::string& dir) {
    for (const auto& name : sortedNames(dir)) {
      std::string path = sys::joinPath({dir, name});
      auto info = sys::lstatPath(path);
      if (!info) continue;
      if (info->isDir()) {
        if (!markdownBlacklistDirs().contains(base::toLower(name))) walk(path);
        continue;
      }
      consider(path, *info);
    }
  }

  std::set<std::string> seen_;
  std::vector<Item> items_;
};

}  // namespace

std::vector<std::string> splitRunes(std::string_view text, size_t budget) {
  // Byte offset of every code point, invalid bytes counting as one each.
  std::vector<size_t> at;
  at.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); i += base::decodeRune(text, i).width) at.push_back(i);
  size_t n = at.size();
  at.push_back(text.size());
  if (n <= budget || budget == 0) return {std::string(text)};
  auto piece = [&](size_t from, size_t to) { return base::repairUTF8(text.substr(at[from], at[to] - at[from])); };
  std::vector<std::string> chunks;
  size_t pos = 0;
  const size_t lowest = budget * 4 / 5;
  while (n - pos > budget) {
    size_t end = pos + budget;
    for (size_t k = budget - 1; k + 1 > lowest; --k) {
      if (text[at[pos + k]] == '\n') {
        end = pos + k + 1;
        break;
      }
      if (k == 0) break;
    }
    chunks.push_back(piece(pos, end));
    pos = end;
  }
  if (pos < n) chunks.push_back(piece(pos, n));
  return chunks;
}

base::Result<std::optional<Conversation>> MarkdownScanner::Read(const Item& item, ReadMode) const {
  // Links are refused and the size is checked again: the file may have changed since the
  // scan, and neither a link, a pipe nor a large file is ever read.
  auto file = sys::openRegularFile(item.Path, O_NOFOLLOW);
  if (!file) return base::fail(file.error());
  auto data = sys::readRegularFile(*file, item.Path, kMarkdownMaxFileBytes);
  if (!data) return base::fail(data.error());
  int64_t mtimeMs = floorDiv(file->info().mtimeNs, 1'000'000);

  Conversation conv;
  conv.item = item;
  // Redacted before splitting, so a secret is never cut into two unredacted halves.
  std::vector<std::string> chunks = splitRunes(Redact(*data), kMarkdownChunkBudget);
  if (chunks.size() > 1) conv.Warnings.push_back(fmt::format("content split into {} messages", chunks.size()));
  for (size_t i = 0; i < chunks.size(); ++i) {
    AgentMemoryMessage m;
    m.Role = "user";
    m.Timestamp = mtimeMs + static_cast<int64_t>(i);
    m.Content = codec::Value(std::move(chunks[i]));
    conv.Messages.push_back(std::move(m));
  }
  conv.ID = ConversationID(kMarkdown, "", item.Path);
  return conv;
}

base::Result<std::vector<Item>> MarkdownScanner::Scan(const std::vector<std::string>& roots) const {
  Lister lister;
  for (const auto& root : roots) {
    if (auto zone = markdownZonesForHome(root)) {
      lister.depth1(zone->personaDir);
      lister.tree(zone->treeDir);
    } else {
      lister.tree(root);
    }
  }
  return lister.take();
}

}  // namespace nuvemo::importer
