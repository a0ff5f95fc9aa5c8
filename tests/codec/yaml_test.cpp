/*
 * Pins the four-space YAML of writeYAML: scalar quoting, block layout, nesting inside lists and
 * multi-line strings. Each test builds a tree and compares the complete text. Plain objects are
 * written with sorted keys, while records keep the order in which their fields were added.
 */
#include <gtest/gtest.h>

#include "codec/yaml.h"

using nuvemo::codec::RecordBuilder;
using nuvemo::codec::Value;
using nuvemo::codec::writeYAML;

TEST(YamlWriter, QuotesScalarsLikeTheGoEncoder) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A string is quoted when it would read as another type, dates and the base-60 form 1:20
  // included. A # matters after a space but not in a#b. The accented letter stays as it is,
  // whereas the emoji is written as a \U escape in double quotes.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"123", "\"123\""},
      {"1.5", "\"1.5\""},
      {"0x1F", "\"0x1F\""},
      {"2026-08-28T04:07:29Z", "\"2026-08-28T04:07:29Z\""},
      {"2026-08-28", "\"2026-08-28\""},
      {"1:20", "\"1:20\""},
      {"agt_<dry-run>", "agt_<dry-run>"},
      {"key: value", "'key: value'"},
      {"- item", "'- item'"},
      {"#comment", "'#comment'"},
      {"it's", "it's"},
      {" leading", "' leading'"},
      {"trailing ", "'trailing '"},
      {"a\tb", "\"a\\tb\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"smile \xF0\x9F\x98\x80", "\"smile \\U0001F600\""},
      {"@handle", "'@handle'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"v1.2.3", "v1.2.3"},
  };
  for (const auto& c : cases) {
    Value v = Value::object();
    v["k"] = c.in;
    EXPECT_EQ(writeYAML(v), "k: " + c.want + "\n") << c.in;
  }
}

TEST(YamlWriter, BlockLayoutWithFourSpaces) {
  // In YAML these record fields appear under lower-cased names, and an empty opt field is still
  // written, as path: "" shows; the JSON writer leaves such fields out.
  Value item1 = RecordBuilder()
                    .add("Name", "name", "claude-code")
                    .add("HasNuvemoEntry", "hasNuvemoEntry", false)
                    .opt("Path", "path", "");
  Value item2 = RecordBuilder()
                    .add("Name", "name", "codex")
                    .add("HasNuvemoEntry", "hasNuvemoEntry", true)
                    .opt("Path", "path", "/x");
  Value data = Value::object();
  data["platforms"] = Value::array({item1, item2});
  data["tags"] = Value::strings({"a", "b"});
  data["nested"] = Value::object();
  data["nested"]["inner"] = Value::object();
  data["nested"]["inner"]["deep"] = 1;
  data["none"] = Value();
  data["emptyList"] = Value::array();
  // tagged keeps the given name as the key. The null meta is left out, while the null stored under
  // none in the plain object is written.
  Value env = RecordBuilder().tagged("ok", true).tagged("data", data).tagged("meta", Value(), true);
  EXPECT_EQ(writeYAML(env),
            "ok: true\n"
            "data:\n"
            "    emptyList: []\n"
            "    nested:\n"
            "        inner:\n"
            "            deep: 1\n"
            "    none: null\n"
            "    platforms:\n"
            "        - name: claude-code\n"
            "          hasnuvemoentry: false\n"
            "          path: \"\"\n"
            "        - name: codex\n"
            "          hasnuvemoentry: true\n"
            "          path: /x\n"
            "    tags:\n"
            "        - a\n"
            "        - b\n");
}

TEST(YamlWriter, NestedCollectionsInsideSequenceItemsAlignToTheIndentStep) {
  Value inner = Value::object();
  inner["list"] = Value::strings({"x"});
  inner["map"] = Value::object();
  inner["map"]["k"] = "v";
  Value root = Value::object();
  root["items"] = Value::array({inner, Value::array({Value(1), Value(2)})});
  // The first list item's keys sit at column 6, after the dash at 4. Their children go to the next
  // multiple of four, column 8, instead of 6 + 4 = 10. A list directly inside a list opens on the
  // same line as its parent's dash.
  EXPECT_EQ(writeYAML(root),
            "items:\n"
            "    - list:\n"
            "        - x\n"
            "      map:\n"
            "        k: v\n"
            "    - - 1\n"
            "      - 2\n");
}

TEST(YamlWriter, MultiLineStringsBecomeLiteralBlocks) {
  Value v = Value::object();
  v["a"] = "line one\nline two";
  v["b"] = "ends with newline\n";
  v["c"] = "two\n\n";
  v["d"] = "trailing space \nx";
  // The mark after the bar records the final line feeds: |- for none, | for one and |+ for more. A
  // space before a line break rules out the block form, so d is double-quoted.
  EXPECT_EQ(writeYAML(v),
            "a: |-\n    line one\n    line two\n"
            "b: |\n    ends with newline\n"
            "c: |+\n    two\n\n"
            "d: \"trailing space \\nx\"\n");
}
