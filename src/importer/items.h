#pragma once
// Ordering, limiting and date filtering of scanned items.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importer/model.h"

namespace nuvemo::importer {

// StartedAt, else UpdatedAt.
const std::string& itemSortDate(const Item& item);
std::vector<Item> SortItemsNewestFirst(const std::vector<Item>& items);
std::vector<Item> LimitItems(const std::vector<Item>& items, int limit);
base::Status ValidateSince(std::string_view since);
std::vector<Item> FilterItemsSince(const std::vector<Item>& items, std::string_view since);

}  // namespace nuvemo::importer
