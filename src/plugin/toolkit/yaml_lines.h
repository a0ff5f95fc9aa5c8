#pragma once
// Edits of a hand-written YAML mapping file done on its lines, so that comments, blank
// lines, quoting and the order of every entry not edited stay as the user wrote them.
// Each edit refuses (returns false) where a line edit could change what the file means:
// several documents, anchors or aliases, a flow-style top level, keys that do not start
// their line. Callers compare the result with the tree they expect and fall back to a
// full rendering when it differs.
#include <string>
#include <vector>

#include "codec/value.h"

namespace nuvemo::plugin {

class YamlLineEditor {
 public:
  explicit YamlLineEditor(std::string text) : text_(std::move(text)) {}

  // Sets the entry at `path` to `value`, creating missing mappings on the way; an entry
  // whose value is replaced keeps a comment that ended its line.
  bool set(const std::vector<std::string>& path, const codec::Value& value);
  // Deletes the entry at `path`; a mapping left without entries is written as {}.
  bool remove(const std::vector<std::string>& path);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Whether `text` reads back as exactly `want` (a mapping; no content counts as {}).
bool yamlTextMatches(const std::string& text, const codec::Value& want);

}  // namespace nuvemo::plugin
