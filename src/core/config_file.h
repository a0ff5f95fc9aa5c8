#pragma once
// Reading a configuration file the way the family's loader does: the format follows the
// file's extension, keys are case-insensitive (kept lower-cased), scalars keep their types.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::core {

// The file's settings as an object; nullopt when the file does not exist. Errors are the
// loader's: `Unsupported Config Type "txt"`, "open <path>: ...", "While parsing config: ...".
// YAML, JSON and TOML are read.
base::Result<std::optional<codec::Value>> readConfigTree(const std::string& path);

// The loader's string view of a setting: numbers and booleans as text, anything else "".
std::string settingString(const codec::Value* v);
// The loader's list view: a list item by item, a string split at white space.
std::vector<std::string> settingStrings(const codec::Value* v);
// The setting at a dotted key ("skill.hub_base_url"), or null.
const codec::Value* findSetting(const codec::Value& tree, std::string_view dottedKey);

}  // namespace nuvemo::core
