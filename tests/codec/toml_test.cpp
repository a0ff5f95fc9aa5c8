/*
 * Pins the layout and quoting of writeTOML and the trees and error positions of parseTOML. Writer
 * tests build a tree, compare the complete text and, for floats, read it back to the same value.
 * Reader tests check kinds and values, then write and parse again to compare trees, and check that
 * broken text is reported with its line and column. Trees are built with the two helpers below or
 * by indexing, which creates missing tables on the way down.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "codec/toml.h"

using nuvemo::codec::Array;
using nuvemo::codec::NumberText;
using nuvemo::codec::Object;
using nuvemo::codec::parseTOML;
using nuvemo::codec::Value;
using nuvemo::codec::writeTOML;

namespace {

// Uses EXPECT because an ASSERT macro returns without a value and so cannot stand in a function
// returning a string. On failure it hands back an empty string and the caller's comparison fails
// as well.
std::string mustWrite(const Value& v) {
  auto out = writeTOML(v);
  EXPECT_TRUE(out.has_value()) << out.error().text();
  return out.value_or("");
}

// The pairs have a const key, as a map's own elements do, so the list can go straight into
// Object's constructor and calls can be nested.
Value doc(std::initializer_list<std::pair<const std::string, Value>> items) { return Value(Object(items)); }

}  // namespace

TEST(TomlWriter, NuvemoEntriesLayout) {
  Value d = Value::object();
  d["mcp_servers"]["nuvemo"]["command"] = "/home/u/.nuvemo/bin/nuvemo-runtime";
  d["mcp_servers"]["nuvemo"]["args"] = Value::array({"mcp"});
  d["mcp_servers"]["nuvemo"]["env"]["NUVEMO_API_BASE"] = "https://api.example";
  d["mcp_servers"]["nuvemo"]["env"]["NUVEMO_AGENT_ID"] = "agt_1";
  d["mcp_servers"]["nuvemo"]["env"]["NUVEMO_AGENT_TOKEN"] = "nvt_x";
  d["plugins"]["nuvemo@nuvemo"]["enabled"] = true;
  // A table holding nothing but sub-tables still gets its header, and its first sub-table follows
  // with no blank line. After a table with keys of its own a blank line separates the next header.
  EXPECT_EQ(mustWrite(d),
            "[mcp_servers]\n"
            "[mcp_servers.nuvemo]\n"
            "args = ['mcp']\n"
            "command = '/home/u/.nuvemo/bin/nuvemo-runtime'\n"
            "\n"
            "[mcp_servers.nuvemo.env]\n"
            "NUVEMO_AGENT_ID = 'agt_1'\n"
            "NUVEMO_AGENT_TOKEN = 'nvt_x'\n"
            "NUVEMO_API_BASE = 'https://api.example'\n"
            "\n"
            "[plugins]\n"
            "[plugins.'nuvemo@nuvemo']\n"
            "enabled = true\n");
}

TEST(TomlWriter, QuotesKeysAndStrings) {
  struct Case {
    std::string key;
    std::string value;
    std::string want;
  };
  // Single quotes are preferred because nothing is escaped inside them, so backslashes and tabs
  // stay as they are. An apostrophe, a line break or another control character forces double
  // quotes. Keys stay bare when made of ASCII letters, digits, underscore and hyphen; a dot, an
  // accent or emptiness requires quotes. The control-character string is built with an explicit
  // length of six bytes.
  const Case cases[] = {
      {"plain_key-1", "text", "plain_key-1 = 'text'\n"},
      {"dotted.key", "C:\\dir\\file", "'dotted.key' = 'C:\\dir\\file'\n"},
      {"", "tab\there", "'' = 'tab\there'\n"},
      {"it's", "it's", "\"it's\" = \"it's\"\n"},
      {"line\nfeed", "a\r\nb", "\"line\\nfeed\" = \"a\\r\\nb\"\n"},
      {"ctl", std::string("\x01\x7f\"\\\b\f", 6), "ctl = \"\\u0001\\u007F\\\"\\\\\\b\\f\"\n"},
      {"caf\xC3\xA9", "\xE2\x80\x94", "'caf\xC3\xA9' = '\xE2\x80\x94'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mustWrite(doc({{c.key, Value(c.value)}})), c.want) << c.key;
}

TEST(TomlWriter, ScalarsAndInlineArrays) {
  // A null entry is dropped from a table, inline ones included, so both skipped and n disappear.
  // 3.0 keeps its fraction, as a bare 3 would read back as an integer, and the date goes out
  // unquoted as its stored text.
  Value d = doc({
      {"b", false},
      {"big", -9007199254740993LL},
      {"date", Value(NumberText{"1979-05-27T07:32:00Z"})},
      {"empty", Value::array()},
      {"f", 1.5},
      {"fint", 3.0},
      {"inf", -INFINITY},
      {"mixed",
       Value::array({1, "two", Value::array({true}), doc({{"k", "v"}, {"n", nullptr}, {"o", doc({{"x", 1}})}})})},
      {"skipped", nullptr},
  });
  EXPECT_EQ(mustWrite(d),
            "b = false\n"
            "big = -9007199254740993\n"
            "date = 1979-05-27T07:32:00Z\n"
            "empty = []\n"
            "f = 1.5\n"
            "fint = 3.0\n"
            "inf = -inf\n"
            "mixed = [1, 'two', [true], {k = 'v', o = {x = 1}}]\n");
}

TEST(TomlWriter, ExtremeFloatsTakeAnExponentAndReadBack) {
  struct Case {
    double in;
    const char* want;
  };
  // 1e20 is written in digits and needs the added .0 to remain a float; from 1e21 the exponent
  // already marks it as one.
  const Case cases[] = {{7.5e255, "x = 7.5e+255\n"},
                        {-1e21, "x = -1e+21\n"},
                        {1e-300, "x = 1e-300\n"},
                        {1e20, "x = 100000000000000000000.0\n"},
                        {0.000001, "x = 0.000001\n"}};
  for (const auto& c : cases) {
    std::string text = mustWrite(doc({{"x", c.in}}));
    EXPECT_EQ(text, c.want);
    auto back = parseTOML(text);
    ASSERT_TRUE(back.has_value()) << text << back.error().text();
    // Exact equality is intended: the digits written must identify the very same double.
    EXPECT_EQ(back->find("x")->asDouble(), c.in) << text;
  }
}

TEST(TomlWriter, BlankLinesAndArraysOfTables) {
  Value d = Value::object();
  d["model"] = "gpt";
  d["empty_table"] = Value::object();
  // Every element is a table, so the array is written as repeated [[profiles]] headers rather than
  // inline. In TOML [profiles.opts] belongs to the latest element, so it has to be written before
  // the second [[profiles]].
  d["profiles"] = Value::array({doc({{"name", "a"}, {"opts", doc({{"x", 1}})}}), doc({{"name", "b"}})});
  d["t"]["k"] = 1;
  d["t"]["sub"]["z"] = true;
  d["t"]["sub2"] = Value::object();
  EXPECT_EQ(mustWrite(d),
            "model = 'gpt'\n"
            "\n"
            "[empty_table]\n"
            "\n"
            "[[profiles]]\n"
            "name = 'a'\n"
            "\n"
            "[profiles.opts]\n"
            "x = 1\n"
            "\n"
            "[[profiles]]\n"
            "name = 'b'\n"
            "\n"
            "[t]\n"
            "k = 1\n"
            "\n"
            "[t.sub]\n"
            "z = true\n"
            "\n"
            "[t.sub2]\n");
}

TEST(TomlWriter, RefusesWhatCannotBeReadBack) {
  // The cases are a root that is not a table, a null inside an array, invalid UTF-8 in a value and
  // in a key, and 2^64 - 1, which is above the signed 64-bit maximum of 2^63 - 1. A null in an
  // array cannot be dropped as in a table, because later elements would shift.
  const Value cases[] = {
      Value::array(),
      doc({{"a", Value::array({nullptr})}}),
      doc({{"a", std::string("bad\xFF")}}),
      doc({{std::string("k\xFF"), 1}}),
      doc({{"u", Value(18446744073709551615ULL)}}),
  };
  for (const auto& c : cases) EXPECT_FALSE(writeTOML(c).has_value());
}

TEST(TomlReader, ReadsKindsAndRoundTrips) {
  const std::string text = R"(# user comment
model = "o3"
approval_policy = 'on-request'
ratio = 0.25
count = 42
when = 1979-05-27T07:32:00Z
day = 2024-01-02
inline = { a = 1, "b c" = [1, 2] }

[marketplaces.nuvemo]
source = "Quorvane-AI/Nuvemo"

[[profiles]]
name = "x"
[[profiles]]
name = "y"
)";
  auto v = parseTOML(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->find("count")->kind(), Value::Kind::Int);
  EXPECT_EQ(v->find("ratio")->asDouble(), 0.25);
  // Dates are held as NumberText with their original spelling, so a date without a time stays that
  // way when written.
  EXPECT_EQ(v->find("when")->asNumberText().text, "1979-05-27T07:32:00Z");
  EXPECT_EQ(v->find("day")->asNumberText().text, "2024-01-02");
  EXPECT_EQ((*v)["inline"]["b c"].asArray().size(), 2u);
  EXPECT_EQ((*v)["marketplaces"]["nuvemo"].getString("source"), "Quorvane-AI/Nuvemo");
  EXPECT_EQ((*v)["profiles"].asArray().size(), 2u);

  auto written = writeTOML(*v);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  auto again = parseTOML(*written);
  ASSERT_TRUE(again.has_value()) << again.error().text() << "\n" << *written;
  // Trees are compared, not texts, since the writer sorts keys and the comment is not part of the
  // tree.
  EXPECT_EQ(*again, *v) << *written;
}

TEST(TomlReader, ReportsWhereTheTextBreaks) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  // Prefixes ending in "column " leave the exact column open. Where it is given it counts from 1:
  // the first seven characters and the sixteen of the date and time put U+026F at column 24.
  // Several cases place a non-ASCII character after a line-ending backslash, where whitespace is
  // being skipped.
  const Case cases[] = {
      {"a = 1\nb = \n", "toml: line 2, column "},
      {"a = 1\na = 2\n", "toml: line 2, column "},
      {"[t]\nx = 1\n[t]\n", "toml: line 3, column "},
      // Characters the parser cannot test for whitespace are refused before it sees them.
      {"when = 1979-05-27T07:32\xC9\xAF"
       "0\n",
       "toml: line 1, column 24: unexpected character U+026F"},
      {"a = 1\nb = 2\xC3\xA9\n", "toml: line 2, column 6: unexpected character U+00E9"},
      {"s = \"\"\"\\\n\xC2\xA7\"\"\"\n", "toml: line 2, column 1: unexpected character U+00A7"},
      {"s = \"\"\"x\\  \n  \n \xE3\x80\x81\"\"\"\n", "toml: line 3, column 2: unexpected character U+3001"},
      {"s = \"\"\"\\\xEF\xAC\xB0\"\"\"\n", "toml: line 1, column 9: unexpected character U+FB30"},
      // A malformed value whose error path would read on into what looks like a string.
      {"a = 97\"c\x02\xEF\xBA\xBF\"\n", "toml: line 1, column "},
  };
  for (const auto& c : cases) {
    auto v = parseTOML(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    // rfind with start position 0 can match at the beginning alone, so this is a starts-with test.
    EXPECT_EQ(v.error().text().rfind(c.prefix, 0), 0u) << v.error().text();
  }
  // Characters in strings and comments are ordinary text.
  auto text = parseTOML("s = \"\xC3\xA9\xE3\x80\x81\" # \xC2\xA7\nm = \"\"\"\xC2\xA7\\\\\xC2\xA7\\\n  x\"\"\"\n");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(text->getString("s"), "\xC3\xA9\xE3\x80\x81");
  // The doubled backslash is an escaped one, so the character after it is plain text. The single
  // backslash at the line end removes the break and the two spaces before x.
  EXPECT_EQ(text->getString("m"), "\xC2\xA7\\\xC2\xA7x");

  auto empty = parseTOML("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->isObject() && empty->asObject().empty());
}
