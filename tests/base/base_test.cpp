#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/strings.h"

using namespace nuvemo::base;
using namespace std::chrono_literals;

TEST(Duration, ParsesGoForms) {
  struct Case {
    std::string in;
    int64_t ms;
  };
  const Case cases[] = {{"90s", 90000},      {"2m", 120000}, {"1m30s", 90000}, {"0", 0},
                        {"1.5h", 5400000},   {"300ms", 300}, {"-1s", -1000},   {"+2s", 2000},
                        {"1h2m3s", 3723000}, {".5s", 500}};
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().text();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count(), c.ms) << c.in;
  }
}

TEST(Duration, ParsesToTheNanosecondAndReadsBackWhatItWrites) {
  struct Case {
    std::string in;
    int64_t ns;
  };
  const Case cases[] = {{"3708.780ms", 3708780000},
                        {"3.708779999s", 3708779999},
                        {"1.000000001s", 1000000001},
                        {"0.1h", 360000000000},
                        {"1.5us", 1500},
                        {"9223372036854775807ns", INT64_MAX},
                        {"-9223372036854775808ns", INT64_MIN},
                        {"2562047h47m16.854775807s", INT64_MAX},
                        {"1.00000000000000000000000000009s", 1000000000}};
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().text();
    EXPECT_EQ(d->count(), c.ns) << c.in;
    auto again = parseDuration(formatDuration(*d));
    ASSERT_TRUE(again.has_value()) << formatDuration(*d);
    EXPECT_EQ(*again, *d) << formatDuration(*d);
  }
  for (const char* over : {"9223372036854775808ns", "2562048h", "99999999999999999999s", "2562047h47m16.854775808s"}) {
    auto d = parseDuration(over);
    ASSERT_FALSE(d.has_value()) << over;
    EXPECT_EQ(d.error().text(), "time: invalid duration \"" + std::string(over) + "\"");
  }
}

TEST(Duration, RejectsWithGoMessages) {
  struct Case {
    std::string in, msg;
  };
  const Case cases[] = {{"abc", "time: invalid duration \"abc\""},
                        {"30", "time: missing unit in duration \"30\""},
                        {"3x", "time: unknown unit \"x\" in duration \"3x\""},
                        {"", "time: invalid duration \"\""},
                        {"1m30", "time: missing unit in duration \"1m30\""},
                        {"s", "time: invalid duration \"s\""}};
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_EQ(d.error().text(), c.msg);
  }
}

TEST(Duration, FormatsLikeGo) {
  EXPECT_EQ(formatDuration(60s), "1m0s");
  EXPECT_EQ(formatDuration(90s), "1m30s");
  EXPECT_EQ(formatDuration(0s), "0s");
  EXPECT_EQ(formatDuration(1500ms), "1.5s");
  EXPECT_EQ(formatDuration(250ms), "250ms");
  EXPECT_EQ(formatDuration(2h), "2h0m0s");
}

TEST(GoQuote, EscapesLikeStrconv) {
  EXPECT_EQ(goQuote("xml"), "\"xml\"");
  EXPECT_EQ(goQuote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(goQuote("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(goQuote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(goQuote("\xE2\x80\xA8"), "\"\\u2028\"");
}

TEST(Strings, RunesAndFields) {
  EXPECT_EQ(runeCount("a\xC3\xA9\xFF"), 3u);
  EXPECT_EQ(fields("  a \t b\nc  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(trimSpace(" \t x y \n"), "x y");
}

// The block-at-a-time ASCII skips must agree with decoding one rune at a time wherever a
// multi-byte or invalid sequence falls relative to the sixteen- and sixty-four-byte blocks.
TEST(Strings, AsciiSkipsAgreeWithRuneByRuneDecoding) {
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                "\x80",     "\xE2\x82",     "\xED\xA0\x80"};
  std::vector<size_t> offsets;
  for (size_t k = 0; k <= 17; ++k) offsets.push_back(k);
  for (size_t k : {31, 47, 48, 63, 64, 65, 79, 95, 127, 128, 129, 143}) offsets.push_back(k);
  for (const std::string& piece : pieces) {
    for (size_t before : offsets) {
      for (size_t after : {0, 1, 7, 8, 9, 20, 70}) {
        std::string s = std::string(before, 'a') + piece + std::string(after, 'z') + piece;
        size_t runes = 0;
        bool valid = true;
        std::string repaired;
        for (size_t i = 0; i < s.size(); ++runes) {
          Rune r = decodeRune(s, i);
          valid = valid && r.valid;
          if (r.valid) {
            repaired.append(s, i, r.width);
          } else {
            appendUTF8(repaired, 0xFFFD);
          }
          i += r.width;
        }
        SCOPED_TRACE(testing::Message() << before << "+" << after << " " << goQuote(piece));
        EXPECT_EQ(runeCount(s), runes);
        EXPECT_EQ(validUTF8(s), valid);
        EXPECT_EQ(repairUTF8(s), repaired);
        EXPECT_EQ(asciiEnd(s, 0), before);
        EXPECT_EQ(asciiEnd(s, before + piece.size()), s.size() - piece.size());
      }
    }
  }
}

TEST(Error, WrapsAndFindsIdentityAndPayload) {
  static const ErrorTag kGone{"gone"};
  Error base = Error::fromTag(kGone);
  Error wrapped = Error::wrap("read config /x", Error::wrap("open", base));
  EXPECT_EQ(wrapped.text(), "read config /x: open: gone");
  EXPECT_TRUE(wrapped.is(kGone));
  EXPECT_FALSE(wrapped.is(kCancelled));
  EXPECT_EQ(wrapped.cause().text(), "open: gone");
  struct Payload {
    int n;
  };
  Error typed = Error::withPayload("typed", Payload{7}, &base);
  Error outer = Error::wrap("outer", typed);
  ASSERT_NE(outer.as<Payload>(), nullptr);
  EXPECT_EQ(outer.as<Payload>()->n, 7);
  EXPECT_TRUE(outer.is(kGone));
  EXPECT_TRUE(pathError("open", "/nope", ENOENT).is(kNotExist));
  EXPECT_EQ(pathError("open", "/nope", ENOENT).text(), "open /nope: no such file or directory");
}

TEST(Context, CancelPropagatesToChildrenAndWakesWaiters) {
  auto [parent, cancel] = Context::background().withCancel();
  auto [child, childCancel] = parent.withCancel();
  EXPECT_FALSE(child.done());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(child.waitFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  EXPECT_TRUE(child.err().is(kCancelled));
  EXPECT_FALSE(Context::background().done());
  (void)childCancel;
}

TEST(Context, DeadlineAndBaseContext) {
  Context bg = Context::background();
  EXPECT_FALSE(bg.deadline().has_value());
  auto [timed, cancel] = bg.withTimeout(30ms);
  Context withBase = timed.withBase(bg);
  EXPECT_TRUE(withBase.deadline().has_value());
  EXPECT_TRUE(withBase.waitFor(5s));
  EXPECT_TRUE(withBase.err().is(kDeadlineExceeded));
  // The base outlives the per-command limit.
  EXPECT_FALSE(withBase.baseContext().done());
  EXPECT_FALSE(withBase.baseContext().deadline().has_value());
  // Without a stored base, the context itself is returned.
  EXPECT_TRUE(timed.baseContext().done());
  (void)cancel;
}

TEST(Strings, TrimSpaceCoversUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace("\xC2\xA0\xE3\x80\x80 id \xE2\x80\x83\n"), "id");
  EXPECT_EQ(trimSpace("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trimSpace("\xFF x"), "\xFF x");
}
