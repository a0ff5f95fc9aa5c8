/*
 * Pins the exact text writeJSON produces and what parseJSON accepts, keeps or repairs. Writer
 * tests build a Value, directly or through RecordBuilder, and compare whole strings, so a changed
 * escape, space or key order fails. Reader tests parse a text and mostly write it out again, which
 * shows in one comparison what the tree retained.
 */
#include <gtest/gtest.h>

#include "codec/json.h"

using nuvemo::codec::JsonStyle;
using nuvemo::codec::parseJSON;
using nuvemo::codec::RecordBuilder;
using nuvemo::codec::Value;
using nuvemo::codec::writeJSON;

TEST(JsonWriter, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"agt_<dry-run>", R"("agt_\u003cdry-run\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"quote\" back\\ nl\n tab\t cr\r", R"("quote\" back\\ nl\n tab\t cr\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\b\f", R"("\b\f")"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", R"("sep\u2028par\u2029")"},
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJSON(Value(c.in)), c.want) << c.in;
}

// The plain-text fast path reads sixteen bytes at a time: every special byte must be found
// wherever it falls in a block, with plain text on both sides.
TEST(JsonWriter, EscapesSpecialBytesAtEveryOffset) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The NUL case needs the counted constructor, since a plain literal would end at the NUL and
  // give an empty string. DEL and the two-byte letter must come out unescaped.
  const Case specials[] = {
      {"\"", R"(\")"},          {"\\", R"(\\)"},
      {"\n", R"(\n)"},          {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},    {"<", R"(\u003c)"},
      {"&", R"(\u0026)"},       {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xFF", R"(\ufffd)"},
  };
  for (const auto& c : specials) {
    // Offsets 0 to 33 cover two full blocks and the start of a third. At 15 the three-byte U+2028
    // occupies bytes 15 to 17, so it straddles a block edge.
    for (size_t before = 0; before <= 33; ++before) {
      std::string pre(before, 'a'), post(40 - before, 'z');
      EXPECT_EQ(writeJSON(Value(pre + c.in + post)), "\"" + pre + c.want + post + "\"")
          << "byte " << c.want << " after " << before;
    }
  }
}

TEST(JsonWriter, IndentsSortsAndOmits) {
  Value obj = Value::object();
  obj["zeta"] = 1;
  obj["alpha"] = Value::array({true, nullptr, 1.5});
  obj["empty"] = Value::object();
  obj["list"] = Value::array();
  // A record keeps insertion order, so name precedes data, whereas the plain object inside it is
  // sorted. The opt fields holding "" and 0 vanish.
  Value rec = RecordBuilder()
                  .add("Name", "name", "x")
                  .opt("Hint", "hint", "")
                  .opt("Count", "count", 0)
                  .add("Data", "data", obj);
  EXPECT_EQ(writeJSON(rec, JsonStyle{2, true, true}),
            "{\n  \"name\": \"x\",\n  \"data\": {\n    \"alpha\": [\n      true,\n      null,\n      1.5\n    ],\n"
            "    \"empty\": {},\n    \"list\": [],\n    \"zeta\": 1\n  }\n}\n");
  EXPECT_EQ(writeJSON(obj), R"({"alpha":[true,null,1.5],"empty":{},"list":[],"zeta":1})");
}

TEST(JsonWriter, NumbersInGoForm) {
  struct Case {
    double in;
    const char* want;
  };
  // The exponent form starts at 1e21 and again below 0.000001; 1e20 is still spelled out in
  // digits.
  const Case cases[] = {{1.0, "1"},     {0.1, "0.1"},           {1e21, "1e+21"}, {1e20, "100000000000000000000"},
                        {1e-7, "1e-7"}, {0.000001, "0.000001"}, {-2.5, "-2.5"},  {123456789.125, "123456789.125"},
                        {-0.0, "-0.0"}};
  for (const auto& c : cases) EXPECT_EQ(writeJSON(Value(c.in)), c.want);
}

TEST(JsonReader, NegativeZeroWritesTheSameEveryTime) {
  // An underflow or a written negative zero must not turn into the integer 0 on the next read.
  for (const char* text : {"[-0.0]", "[-1e-400]", "[-0.5e-7744073709551600]", "[-0e5]"}) {
    auto once = parseJSON(text);
    ASSERT_TRUE(once.has_value()) << text;
    std::string written = writeJSON(*once);
    EXPECT_EQ(written, "[-0.0]") << text;
    auto again = parseJSON(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(writeJSON(*again), written) << text;
  }
}

TEST(JsonReader, KeepsBigIntegersAndLastDuplicate) {
  // The number n is 2^53 + 1, which a double would round to 9007199254740992, and big exceeds 64
  // bits, so both show that integers do not pass through a double.
  auto v = parseJSON(R"({"big": 123456789012345678901234567890, "n": 9007199254740993, "k": 1, "k": 2, "f": 1.0})");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(writeJSON(*v), R"({"big":123456789012345678901234567890,"f":1,"k":2,"n":9007199254740993})");
}

TEST(JsonReader, RepairsInvalidUTF8AndRejectsGarbage) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  auto v = parseJSON(
      "{\"s\": \"a\xFF"
      "b\"}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->getString("s"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(parseJSON("{not json").has_value());
  EXPECT_FALSE(parseJSON("").has_value());
  EXPECT_FALSE(parseJSON("{} trailing").has_value());
}
