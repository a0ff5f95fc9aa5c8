#include "importer/submitted_marks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "importer/state.h"
#include "importer/state_file.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

// The session key "<platform>:<path>" hashed in its two parts, so an item's key needs no
// string of its own.
uint64_t keyHash(std::string_view platform, std::string_view path) {
  std::hash<std::string_view> h;
  return h(platform) * 0x9E3779B97F4A7C15ull ^ h(path);
}

const PlatformID& keyPlatform(const Item& item) {
  return item.Platform == kClaudeDesktop ? kClaudeCode : item.Platform;
}

// What the file says of one item: whether a scoped entry was seen and whether it, or the
// unscoped entry of an older version, is submitted.
enum : uint8_t { kScopedSeen = 1, kScopedSubmitted = 2, kLegacySubmitted = 4 };

// Streams the file; false when it must be read the slow way (unusual content or an error
// other than its absence).
bool markFromStream(const std::string& path, const std::string& scope, std::vector<Item>& items,
                    std::vector<uint8_t>& marks, int& legacy) {
  auto file = sys::openRegularFile(path);
  if (!file) return file.error().is(base::kNotExist);
  std::vector<std::pair<uint64_t, uint32_t>> index;
  index.reserve(items.size());
  for (uint32_t i = 0; i < items.size(); ++i) index.emplace_back(keyHash(keyPlatform(items[i]), items[i].Path), i);
  std::sort(index.begin(), index.end());
  auto streamed = streamStateFile(*file, path, [&](std::string&& key, StateEntry&& e) {
    std::string_view k = key;
    bool scoped = isScopedKey(k);
    if (scoped) {
      if (k.substr(0, kScopeLen) != scope) return true;  // another account's
      k.remove_prefix(kScopeLen + 1);
    } else {
      ++legacy;
    }
    size_t colon = k.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view platform = k.substr(0, colon), p = k.substr(colon + 1);
    bool submitted = e.Status == kStatusSubmitted;
    auto [from, to] = std::equal_range(index.begin(), index.end(), std::pair{keyHash(platform, p), uint32_t{0}},
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = from; it != to; ++it) {
      const Item& item = items[it->second];
      if (keyPlatform(item) != platform || item.Path != p) continue;
      uint8_t& m = marks[it->second];
      if (scoped) {
        m = static_cast<uint8_t>((m & kLegacySubmitted) | kScopedSeen | (submitted ? kScopedSubmitted : 0));
      } else {
        m = static_cast<uint8_t>((m & ~kLegacySubmitted) | (submitted ? kLegacySubmitted : 0));
      }
    }
    return true;
  });
  return streamed && *streamed;
}

}  // namespace

void markSubmittedItems(std::ostream& errOut, const std::string& path, const std::string& scope,
                        std::vector<Item>& items) {
  std::vector<uint8_t> marks(items.size());
  int legacy = 0;
  if (!markFromStream(path, normalizeScope(scope), items, marks, legacy)) {
    // Unusual or unreadable: the whole state, with its recovery and its messages.
    if (auto state = loadIdempotencyState(errOut, path, scope)) {
      for (auto& it : items) {
        if (state->ShouldSkip(ItemStateKey(it))) it.Status = kStatusSubmitted;
      }
    }
    return;
  }
  if (legacy > 0) errOut << adoptedEntriesNote(legacy);
  for (size_t i = 0; i < items.size(); ++i) {
    bool submitted =
        (marks[i] & kScopedSeen) != 0 ? (marks[i] & kScopedSubmitted) != 0 : (marks[i] & kLegacySubmitted) != 0;
    if (submitted) items[i].Status = kStatusSubmitted;
  }
}

}  // namespace nuvemo::importer
