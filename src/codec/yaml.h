#pragma once
// YAML in the layout Go's yaml.v3 encoder produces: block style, sorted map keys,
// records in field order under their lower-cased field names, the encoder's quoting.
#include <string>
#include <string_view>

#include "codec/value.h"

namespace nuvemo::codec {

struct YamlStyle {
  int indent = 4;
  bool naturalKeyOrder = false;  // else byte order
};

std::string writeYAML(const Value& v, const YamlStyle& style = {});

// Host configuration files: two-space indentation, keys in natural order.
std::string writeHostYAML(const Value& v);

// Natural key order: letters by code point, digit runs by their numeric value and after
// any other non-letter, a letter after a digit before any other character.
bool naturalKeyLess(std::string_view a, std::string_view b);

}  // namespace nuvemo::codec
