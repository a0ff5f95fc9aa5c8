#include "importer/items.h"

#include <algorithm>

#include "base/strings.h"
#include "importer/text.h"

namespace nuvemo::importer {

const std::string& itemSortDate(const Item& item) { return item.StartedAt.empty() ? item.UpdatedAt : item.StartedAt; }

std::vector<Item> SortItemsNewestFirst(const std::vector<Item>& items) {
  std::vector<Item> out(items);
  std::stable_sort(out.begin(), out.end(),
                   [](const Item& a, const Item& b) { return itemSortDate(a) > itemSortDate(b); });
  return out;
}

std::vector<Item> LimitItems(const std::vector<Item>& items, int limit) {
  if (limit <= 0) return items;
  auto out = SortItemsNewestFirst(items);
  if (out.size() > static_cast<size_t>(limit)) out.resize(limit);
  return out;
}

base::Status ValidateSince(std::string_view since) {
  if (since.empty()) return {};
  // A calendar date: the same checks as parsing "YYYY-MM-DD" at midnight UTC.
  std::string probe = std::string(since) + "T00:00:00Z";
  if (since.size() != 10 || !parseRFC3339Millis(probe)) {
    return base::fail("--since must be YYYY-MM-DD, got " + base::goQuote(since));
  }
  return {};
}

std::vector<Item> FilterItemsSince(const std::vector<Item>& items, std::string_view since) {
  if (since.empty()) return items;
  std::vector<Item> out;
  for (const auto& it : items) {
    const std::string& d = itemSortDate(it);
    if (d.size() >= 10 && std::string_view(d).substr(0, 10) >= since) out.push_back(it);
  }
  return out;
}

}  // namespace nuvemo::importer
