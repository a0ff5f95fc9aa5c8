/*
 * Finds, extracts and cuts out a marked block in text held in memory; the path serves just to name
 * the file in errors. inspectManagedBlock counts the markers and so notices duplicates, whereas
 * managedBlock looks at the first of each, and removeManagedBlock builds on managedBlock. A caller
 * that relies on there being one block therefore asks inspectManagedBlock first.
 */
#include "plugin/toolkit/managed_block.h"

#include "output/cli_error.h"

namespace nuvemo::plugin {

namespace {

// The search resumes behind each match, so the needle must not be empty or the loop would not
// advance.
size_t countOf(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

base::Error malformedMarkers(const std::string& path) {
  return output::Invalid("managed block markers are malformed in " + path,
                         "Repair or remove the Nuvemo managed block, then retry");
}

}  // namespace

// Returns a view into s, valid as long as its characters are; a string made up entirely of `chars`
// gives an empty view.
std::string_view trimRightOf(std::string_view s, std::string_view chars) {
  size_t last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

base::Result<bool> inspectManagedBlock(const std::string& path, std::string_view text, std::string_view start,
                                       std::string_view end) {
  size_t starts = countOf(text, start);
  size_t ends = countOf(text, end);
  if (starts == 0 && ends == 0) return false;
  if (starts == 1 && ends == 1 && text.find(end) > text.find(start)) return true;
  return base::fail(malformedMarkers(path));
}

base::Result<std::string> managedBlock(const std::string& path, std::string_view text, std::string_view start,
                                       std::string_view end) {
  size_t from = text.find(start);
  size_t to = text.find(end);
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) {
    return base::fail(malformedMarkers(path));
  }
  // With the start marker at 10 and a 5-character end marker at 40, the length is 40 + 5 - 10 =
  // 35.
  return std::string(text.substr(from, to + end.size() - from));
}

base::Result<std::string> removeManagedBlock(const std::string& path, std::string_view text, std::string_view start,
                                             std::string_view end) {
  auto block = managedBlock(path, text, start, end);
  if (!block) return base::fail(block.error());
  // The block begins with the first start marker, so its first occurrence is the block itself.
  size_t at = text.find(*block);
  std::string rest(text.substr(0, at));
  rest.append(text.substr(at + block->size()));
  return std::string(trimRightOf(rest, kTrailingBlank));
}

}  // namespace nuvemo::plugin
