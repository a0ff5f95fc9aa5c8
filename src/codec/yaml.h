#pragma once
// YAML in the layout Go's yaml.v3 encoder produces: block style, sorted map keys,
// records in field order under their lower-cased field names, the encoder's quoting.
#include <string>

#include "codec/value.h"

namespace nuvemo::codec {

struct YamlStyle {
  int indent = 4;
};

std::string writeYAML(const Value& v, const YamlStyle& style = {});

}  // namespace nuvemo::codec
