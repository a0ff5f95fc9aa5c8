#pragma once
// Hermes' config.yaml: read into a tree, and written back as a line edit that keeps the
// user's comments and layout wherever that yields exactly the intended tree.
#include <functional>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/yaml_lines.h"

namespace nuvemo::plugin {

struct HermesConfig {
  bool exists = false;
  std::string text;   // the file as read
  codec::Value tree;  // a mapping; empty for a missing, empty or content-less file
};

// IOErr "read" for an unreadable file, "parse-yaml" (with a hint) for one that is not a
// YAML mapping, including documents refused for their nesting or alias expansion.
base::Result<HermesConfig> readHermesConfig(const std::string& path);

// The file's new text: `edit` applied to its lines when that reads back as `want`,
// else `want` rendered whole in the host layout.
std::string hermesConfigText(const HermesConfig& current, const codec::Value& want,
                             const std::function<bool(YamlLineEditor&)>& edit);

// Written through the host-file writer without secrecy: the file keeps its permission
// bits, a new one gets 0600.
base::Status writeHermesConfig(const std::string& path, const std::string& text);

// memory.provider = value; a missing or null memory becomes a mapping, another kind fails
// "memory has type %T; expected an object — fix config manually" (invalid_args).
base::Status setMemoryProvider(codec::Value& config, const std::string& value);

}  // namespace nuvemo::plugin
