#include "importer/items.h"

#include <algorithm>

#include "base/strings.h"
#include "importer/text.h"

namespace nuvemo::importer {

const std::string& itemSortDate(const Item& item) { return item.StartedAt.empty() ? item.UpdatedAt : item.StartedAt; }

std::vector<Item> SortItemsNewestFirst(std::vector<Item> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return itemSortDate(a) > itemSortDate(b); });
  return items;
}

std::vector<Item> LimitItems(std::vector<Item> items, int limit) {
  if (limit <= 0) return items;
  items = SortItemsNewestFirst(std::move(items));
  if (items.size() > static_cast<size_t>(limit)) items.resize(limit);
  return items;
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

std::vector<Item> FilterItemsSince(std::vector<Item> items, std::string_view since) {
  if (since.empty()) return items;
  std::erase_if(items, [&](const Item& it) {
    const std::string& d = itemSortDate(it);
    return d.size() < 10 || std::string_view(d).substr(0, 10) < since;
  });
  return items;
}

}  // namespace nuvemo::importer
