#pragma once
// Reading YAML files that people write by hand: mappings keep their keys' case and
// document order, every node knows where it starts (so callers can edit single lines),
// and hostile documents (deep nesting, alias bombs) are refused before they are expanded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::codec {

// Zero-based line and column, byte offset from the start of the text.
struct YamlPos {
  int line = 0;
  int column = 0;
  int offset = 0;
};

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;       // a scalar's text
  bool plain = false;     // an untagged plain scalar, whose type follows from its text
  std::string tag;        // an explicit tag ("!!str", "!foo"), else empty
  bool flow = false;      // a flow collection ({...} or [...])
  bool anchored = false;  // carries an anchor
  bool alias = false;     // a copy made for an alias
  YamlPos pos;
  std::vector<YamlNode> items;                         // sequence items
  std::vector<std::pair<YamlNode, YamlNode>> entries;  // mapping entries in document order
  size_t weight = 1;                                   // nodes in this subtree

  // Defined after the struct: some compilers instantiate the vector of pairs at an
  // in-class definition while YamlNode is still incomplete.
  YamlNode();
  ~YamlNode();
  YamlNode(const YamlNode&);
  YamlNode(YamlNode&&) noexcept;
  YamlNode& operator=(const YamlNode&);
  YamlNode& operator=(YamlNode&&) noexcept;

  bool isMapping() const { return kind == Kind::Mapping; }
  // The value under the scalar key `key`, or nullptr.
  const YamlNode* find(std::string_view key) const;
  const std::pair<YamlNode, YamlNode>* findEntry(std::string_view key) const;
};

inline YamlNode::YamlNode() = default;
inline YamlNode::~YamlNode() = default;
inline YamlNode::YamlNode(const YamlNode&) = default;
inline YamlNode::YamlNode(YamlNode&&) noexcept = default;
inline YamlNode& YamlNode::operator=(const YamlNode&) = default;
inline YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

struct YamlLimits {
  int maxDepth = 64;         // nested collections
  size_t maxNodes = 100000;  // nodes after expanding every alias
};

struct YamlDocument {
  std::optional<YamlNode> root;  // the first document's content; absent when it has none
  int documents = 0;             // documents in the stream
  bool anchors = false;          // some node carries an anchor or is an alias
  bool flow = false;             // some collection is written in flow style
};

// Parses every document of the stream (only the first one's content is kept). Errors read
// "yaml: line N: ..." with a one-based line.
base::Result<YamlDocument> parseYamlDocument(std::string_view text, const YamlLimits& limits = {});

// The generic tree of a node: mappings become objects keyed by the key text (merge keys
// "<<" applied), scalars get their YAML types. Duplicate keys were refused by the parser.
Value yamlToValue(const YamlNode& node);

// A configuration file's tree: the first document must be a mapping (an empty object when
// it has no content); another top level fails "yaml: unmarshal errors: ...".
base::Result<Value> parseYamlMapping(std::string_view text, const YamlLimits& limits = {});

// The type a plain, untagged scalar reads as: null, bool, integer, float or string.
Value resolvePlainScalar(const std::string& s);

}  // namespace nuvemo::codec
