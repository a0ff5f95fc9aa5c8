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
// Each takes its list by value: a caller that moves its list in has it reordered or cut in
// place; one that passes a list it keeps gets a copy and its list is left as it was.
std::vector<Item> SortItemsNewestFirst(std::vector<Item> items);
std::vector<Item> LimitItems(std::vector<Item> items, int limit);
base::Status ValidateSince(std::string_view since);
std::vector<Item> FilterItemsSince(std::vector<Item> items, std::string_view since);

}  // namespace nuvemo::importer
