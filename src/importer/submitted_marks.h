#pragma once
// Marks the scanned sessions that the import state records as submitted, reading the
// state file as a stream, so a long history is never held twice: once as items and once
// as state entries.
#include <ostream>
#include <string>
#include <vector>

#include "importer/model.h"

namespace nuvemo::importer {

// Sets the status `submitted` on every item whose session the state file at `path`
// records as submitted under `scope` (unscoped entries of older versions count as the
// account's own unless it has a scoped one). Problems are reported on `errOut` exactly as
// loadIdempotencyState reports them, and then no item is marked.
void markSubmittedItems(std::ostream& errOut, const std::string& path, const std::string& scope,
                        std::vector<Item>& items);

}  // namespace nuvemo::importer
