#pragma once
// Managed blocks: the lines between a start and an end marker comment that this program
// owns inside a file that otherwise belongs to the user. A file holds at most one block
// per marker pair; anything else is refused rather than guessed at.
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::plugin {

// Whether the text holds one well-formed block; duplicated, lone or reversed markers fail
// "managed block markers are malformed in <path>" (invalid_args).
base::Result<bool> inspectManagedBlock(const std::string& path, std::string_view text, std::string_view start,
                                       std::string_view end);
// The block from its start marker to the end of its end marker (no line feed after it).
base::Result<std::string> managedBlock(const std::string& path, std::string_view text, std::string_view start,
                                       std::string_view end);
// The text without its block, trailing white space and line ends removed.
base::Result<std::string> removeManagedBlock(const std::string& path, std::string_view text, std::string_view start,
                                             std::string_view end);

// s without trailing characters from `chars`.
std::string_view trimRightOf(std::string_view s, std::string_view chars);
inline constexpr std::string_view kTrailingBlank = " \t\r\n";

}  // namespace nuvemo::plugin
