// Hostile depth: readers refuse it before recursing, trees of any depth free and write
// without running out of stack.
#include <gtest/gtest.h>

#include <string>

#include "codec/json.h"
#include "codec/toml.h"

namespace nuvemo::codec {
namespace {

// n must not be negative, since the cast to size_t would turn it into a huge reservation.
std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// All openers come first and then all closers, so nested("[", "]", 2) gives "[[]]".
std::string nested(std::string_view open, std::string_view close, int depth) {
  return repeat(open, depth) + repeat(close, depth);
}

TEST(Nesting, JsonReaderRefusesDepthBeyondTheLimit) {
  // Built from the constant so that the expected message follows a changed limit. The unclosed
  // case expects this same message, which shows that depth is reported before the reader can
  // notice the missing closers.
  const std::string tooDeep = "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels";
  struct Case {
    std::string name, text, error;  // empty error: parses and writes back unchanged
  } cases[] = {
      {"arrays at the limit", nested("[", "]", kMaxNestingDepth), ""},
      {"objects at the limit", repeat("{\"a\":", kMaxNestingDepth - 1) + "{}" + repeat("}", kMaxNestingDepth - 1), ""},
      {"one array too deep", nested("[", "]", kMaxNestingDepth + 1), tooDeep},
      {"hundred thousand arrays", nested("[", "]", 100000), tooDeep},
      {"hundred thousand objects", repeat("{\"k\":", 100000) + "1" + repeat("}", 100000), tooDeep},
      {"unclosed deep mix", repeat("[{\"x\":", 60000), tooDeep},
  };
  for (const auto& c : cases) {
    auto v = parseJSON(c.text);
    // The accepted texts contain no spaces and one key per object, so the compact writer must
    // reproduce them byte for byte.
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().text();
      EXPECT_EQ(writeJSON(*v), c.text) << c.name;
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().text(), c.error) << c.name;
    }
  }
}

TEST(Nesting, TomlReaderRefusesDeepTablesKeysAndValues) {
  const std::string limit = std::to_string(kMaxNestingDepth);
  // Each expected column is that of the token opening one level too many. With limit K, the K-th
  // dot of the header sits at 2K + 1, after the bracket and K one-letter parts; without the
  // bracket it is at 2K. The value cases start after the four characters of "v = ", so bracket K +
  // 1 is at 4 + K + 1, and brace K + 1, with three characters per level, at 4 + 3K + 1.
  struct Case {
    std::string name, text, error;  // empty error: parses
  } cases[] = {
      {"header of 100000 parts", "x = 1\n[" + repeat("a.", 99999) + "a]\n",
       "toml: line 2, column " + std::to_string(2 * kMaxNestingDepth + 1) + ": nesting deeper than " + limit +
           " levels"},
      {"dotted key of 100000 parts", repeat("a.", 99999) + "a = 1\n",
       "toml: line 1, column " + std::to_string(2 * kMaxNestingDepth) + ": nesting deeper than " + limit + " levels"},
      {"nested arrays", "v = " + nested("[", "]", 100000) + "\n",
       "toml: line 1, column " + std::to_string(4 + kMaxNestingDepth + 1) + ": nesting deeper than " + limit +
           " levels"},
      {"nested inline tables", "v = " + repeat("{a=", 100000) + "1" + repeat("}", 100000) + "\n",
       "toml: line 1, column " + std::to_string(4 + 3 * kMaxNestingDepth + 1) + ": nesting deeper than " + limit +
           " levels"},
      // Dots and brackets inside strings and comments are text, not nesting.
      {"dots in strings and comments",
       "a = \"" + repeat(".", 100000) + "\"\nb = '" + repeat("[", 100000) + "'\nc = \"\"\"\n" + repeat("{.", 100000) +
           "\n\"\"\"\n# " + repeat(".[", 100000) + "\n\"q." + repeat(".", 1000) + "\".r = 2\n",
       ""},
      {"header at the limit", "[" + repeat("a.", kMaxNestingDepth - 1) + "a]\nk = 1\n", ""},
  };
  for (const auto& c : cases) {
    auto v = parseTOML(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.name << ": " << v.error().text();
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().text(), c.error) << c.name;
    }
  }
}

TEST(Nesting, DeepTreesFreeAndWriteWithoutRecursion) {
  constexpr int kDepth = 200000;  // far beyond what recursion survives on an 8 MiB stack
  Value deep;
  for (int i = 0; i < kDepth; ++i) {
    // Even steps wrap in an array and odd steps in an object. Step 0 therefore yields [null], and
    // the last step, 199999, makes an object the outermost level.
    if (i % 2 == 0) {
      Array a;
      a.push_back(std::move(deep));
      deep = Value(std::move(a));
    } else {
      Object o;
      o.emplace("k", std::move(deep));
      deep = Value(std::move(o));
    }
  }
  std::string text = writeJSON(deep);
  // Each object and array pair adds six characters in front, {"k":[, and two behind, ]}. That is 8
  // for each of the 100000 pairs plus 4 for the innermost null, which starts right after the
  // 600000 opening characters.
  EXPECT_EQ(text.size(), static_cast<size_t>(kDepth / 2) * (2 + 6) + 4);
  EXPECT_EQ(text.substr(0, 12), "{\"k\":[{\"k\":[");
  EXPECT_EQ(text.find("null"), static_cast<size_t>(kDepth / 2) * 6);
  EXPECT_EQ(text.substr(text.size() - 6), "]}]}]}");
  // Assigning here puts the release of the tree inside the test body, where a destructor that
  // recursed per level would exhaust the stack.
  deep = Value();  // frees every level
  EXPECT_TRUE(deep.isNull());
}

}  // namespace
}  // namespace nuvemo::codec
