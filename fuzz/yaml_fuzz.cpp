// The YAML reader on arbitrary bytes: nesting and alias expansion stay within their limits,
// and what it accepts converts to a value tree that writes as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/json.h"
#include "codec/yaml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = nuvemo::codec::parseYamlDocument(text);
  if (doc && doc->root) nuvemo::codec::writeJSON(nuvemo::codec::yamlToValue(*doc->root));
  nuvemo::codec::parseYamlMapping(text);
  return 0;
}
