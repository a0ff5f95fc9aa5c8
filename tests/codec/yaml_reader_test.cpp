/*
 * Covers reading YAML into a positioned node tree, turning that tree into a Value, and writing a
 * Value in the two-space host layout. parseYamlDocument yields the nodes with key order, positions
 * and document facts, and yamlToValue then resolves types and merge keys. Hostile or malformed
 * texts must fail at the parsing step. The writer's quoting is checked by feeding its output back
 * through both reading steps, so a string that changed type would show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codec/yaml.h"
#include "codec/yaml_reader.h"

using nuvemo::codec::parseYamlDocument;
using nuvemo::codec::Value;
using nuvemo::codec::writeHostYAML;
using nuvemo::codec::YamlNode;
using nuvemo::codec::yamlToValue;

namespace {

Value readValue(const std::string& text) {
  auto doc = parseYamlDocument(text);
  EXPECT_TRUE(doc.has_value()) << text << ": " << doc.error().text();
  // EXPECT lets the function continue after a failed parse, so the result is tested again before
  // use. A document without content also gives a null Value.
  if (!doc || !doc->root) return Value();
  return yamlToValue(*doc->root);
}

}  // namespace

TEST(YamlReader, KeepsKeyCaseOrderAndPositions) {
  auto doc = parseYamlDocument("# head\nZeta: 1\nalpha:\n  Beta: x # note\n  aa: [1, 2]\nMid: ~\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  ASSERT_TRUE(doc->root && doc->root->isMapping());
  const auto& top = doc->root->entries;
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].first.text, "Zeta");
  EXPECT_EQ(top[1].first.text, "alpha");
  EXPECT_EQ(top[2].first.text, "Mid");
  EXPECT_EQ(top[1].first.pos.line, 2);
  EXPECT_EQ(top[1].first.pos.column, 0);
  const YamlNode* beta = top[1].second.find("Beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->text, "x");
  EXPECT_EQ(beta->pos.line, 3);
  // A value's position is that of the value itself, after the eight characters of indent, key,
  // colon and space.
  EXPECT_EQ(beta->pos.column, 8);
  EXPECT_EQ(top[1].second.find("beta"), nullptr);  // case matters
  EXPECT_TRUE(top[1].second.find("aa")->flow);
  EXPECT_TRUE(doc->flow);
  EXPECT_FALSE(doc->anchors);
  EXPECT_EQ(doc->documents, 1);
}

TEST(YamlReader, ScalarsGetTheirYamlTypes) {
  struct Case {
    std::string text;
    Value want;
  };
  // Quotes or an explicit !!str tag keep a number-like text a string. 0x1F is 1 * 16 + 15 = 31.
  // The literal block ends in two line feeds once the loop adds its own, and plain | keeps one of
  // them.
  const Case cases[] = {
      {"plain words", Value("plain words")},
      {"'12'", Value("12")},
      {"\"true\"", Value("true")},
      {"12", Value(12)},
      {"-7", Value(-7)},
      {"0x1F", Value(31)},
      {"1.5", Value(1.5)},
      {"true", Value(true)},
      {"False", Value(false)},
      {"yes", Value("yes")},  // only true/false are booleans
      {"~", Value()},
      {"null", Value()},
      {"", Value()},
      {"!!str 12", Value("12")},
      {"|\n  two\n  lines\n", Value("two\nlines\n")},
      {"{}", Value::object()},
      {"[]", Value::array()},
  };
  for (const auto& c : cases) {
    Value v = readValue("k: " + c.text + "\n");
    ASSERT_TRUE(v.isObject()) << c.text;
    EXPECT_EQ(v.asObject().at("k"), c.want) << c.text;
  }
}

TEST(YamlReader, AppliesMergeKeysAndCountsDocuments) {
  auto doc = parseYamlDocument("base: &b {x: 1, y: 2}\nuse:\n  <<: *b\n  y: 3\n---\nsecond: true\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(doc->documents, 2);
  EXPECT_TRUE(doc->anchors);
  // The mapping use takes x from the merged base, but its own y: 3 wins over the merged y: 2.
  Value v = yamlToValue(*doc->root);
  EXPECT_EQ(v.asObject().at("use").asObject().at("x"), Value(1));
  EXPECT_EQ(v.asObject().at("use").asObject().at("y"), Value(3));
  EXPECT_EQ(v.find("second"), nullptr);  // only the first document is the tree
}

TEST(YamlReader, RefusesHostileAndBrokenDocuments) {
  // The list a holds ten scalars, and each letter up to j lists its predecessor ten times.
  // Expanded, j alone would have 10^10 leaves, from well under a kilobyte of text.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += (i ? ", *" : "*") + prev;
    bomb += "]\n";
  }
  std::string deepFlow = std::string(100000, '[') + std::string(100000, ']');
  std::string deepBlock;
  // Each key is indented two more spaces than the one before, giving 200 nested mappings, past the
  // limit of 64.
  for (int i = 0; i < 200; ++i) deepBlock += std::string(static_cast<size_t>(i) * 2, ' ') + "k:\n";
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"alias bomb", bomb, "nodes (aliases repeat their anchored node); refusing to read it"},
      {"deep flow nesting", deepFlow, "yaml: line 1: collections nested deeper than 64 levels"},
      {"deep block nesting", deepBlock, "collections nested deeper than 64 levels"},
      {"duplicate key", "a: 1\nb: 2\na: 3\n", "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"unclosed flow", "a: [1,\n", "yaml: line 2: end of sequence flow not found"},
      {"collection as key", "? [a, b]\n: 1\n", "yaml: line 1: mapping keys must be scalars"},
      {"unknown alias", "a: *nope\n", "yaml: line 1:"},
  };
  for (const auto& c : cases) {
    auto doc = parseYamlDocument(c.text);
    ASSERT_FALSE(doc.has_value()) << c.name;
    EXPECT_NE(doc.error().text().find(c.want), std::string::npos) << c.name << ": " << doc.error().text();
  }
}

TEST(YamlReader, EmptyAndCommentOnlyTextsHaveNoContent) {
  for (const char* text : {"", "# only a comment\n", "\n\n"}) {
    auto doc = parseYamlDocument(text);
    ASSERT_TRUE(doc.has_value()) << text;
    // No content is a successful parse without a root, which callers must tell apart from an
    // error.
    EXPECT_FALSE(doc->root.has_value()) << text;
  }
}

TEST(HostYamlWriter, QuotesStringsThatWouldReadBackAsAnotherType) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Double quotes guard texts that resemble another type and those with a tab, single quotes guard
  // YAML punctuation and outer spaces, and line breaks select a block. Words such as yes and on
  // are quoted although this reader takes yes as a string, because YAML 1.1 readers treat them as
  // booleans. The last case omits its final line feed because the comparison adds it.
  const Case cases[] = {
      {"nuvemo", "nuvemo"},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"12", "\"12\""},
      {"1.5", "\"1.5\""},
      {"y", "\"y\""},
      {"N", "\"N\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"", "\"\""},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"- x", "'- x'"},
      {"*ref", "'*ref'"},
      {" padded ", "' padded '"},
      {"it's", "it's"},
      {"tab\there", "\"tab\\there\""},
      {"two\nlines", "|-\n  two\n  lines"},
      {"ends\n", "|\n  ends"},
  };
  for (const auto& c : cases) {
    Value v = Value::object();
    v["k"] = c.in;
    std::string text = writeHostYAML(v);
    EXPECT_EQ(text, "k: " + c.want + "\n") << c.in;
    EXPECT_EQ(readValue(text), v) << c.in << " does not read back";
  }
}

TEST(HostYamlWriter, TwoSpaceBlockLayoutInNaturalKeyOrder) {
  Value v = Value::object();
  v["memory"]["provider"] = "nuvemo";
  v["memory"]["limit"] = 5;
  v["key10"] = 1;
  v["key9"] = 2;
  v["Zeta"] = false;
  v["list"] = Value::array({Value("a"), Value::object()});
  v["list"].asArray()[1]["x"] = 1;
  v["list"].asArray()[1]["y"] = Value::array();
  v["empty"] = Value::object();
  v["none"] = Value();
  v["ratio"] = 30.0;
  // Numbers within keys compare by value, so key9 precedes key10. A mapping in a list starts on
  // the dash line, and its later keys align under the first. The double 30.0 is written without a
  // fraction.
  const std::string want =
      "Zeta: false\n"
      "empty: {}\n"
      "key9: 2\n"
      "key10: 1\n"
      "list:\n"
      "  - a\n"
      "  - x: 1\n"
      "    \"y\": []\n"  // a key that reads as a boolean is quoted too
      "memory:\n"
      "  limit: 5\n"
      "  provider: nuvemo\n"
      "none: null\n"
      "ratio: 30\n";
  EXPECT_EQ(writeHostYAML(v), want);
}

TEST(HostYamlWriter, NaturalKeyOrder) {
  struct Case {
    std::string a, b;
  };
  // Each pair is in order: a before b, never b before a.
  const Case cases[] = {
      {"a", "b"},   {"B", "a"},   {"a", "ab"},       {"a2", "a10"}, {"a-b", "ab"}, {"a1b", "a1-"},
      {"a_", "a1"}, {"x.", "x0"}, {"key9", "key10"}, {"ä", "äa"},   {"1a", "01"},  {"item2x", "item10"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(nuvemo::codec::naturalKeyLess(c.a, c.b)) << c.a << " < " << c.b;
    // The reverse must be false, since a comparison true both ways would break any sort that
    // relies on it.
    EXPECT_FALSE(nuvemo::codec::naturalKeyLess(c.b, c.a)) << c.b << " !< " << c.a;
  }
}
