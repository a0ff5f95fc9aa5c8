#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "codec/json.h"
#include "importer/convid.h"
#include "importer/items.h"
#include "importer/platforms.h"
#include "importer/redact.h"
#include "importer/scanner.h"
#include "importer/text.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

TEST(ConversationIDTest, Table) {
  std::string pathHash = "import-claude-code-";
  struct Case {
    std::string platform, origin, path, want;
  } cases[] = {
      {"codex", "rollout 2025/01:x", "/p", "import-codex-rollout-2025-01-x"},
      {"codex", "///", "/p", "import-codex"},
      {"claude-desktop", "abc-123", "/p", "import-claude-desktop-abc-123"},
      {"codex", "a-/b", "/p", "import-codex-a--b"},  // a run after a kept '-' adds its own '-'
      {"codex", "ü", "/p", "import-codex"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConversationID(c.platform, c.origin, c.path), c.want) << c.origin;

  // A blank origin counts as missing: the first 12 hex digits of the path's SHA-256.
  // sha256("/tmp/a.jsonl") begins with these digits.
  std::string id = ConversationID("claude-code", "   ", "/tmp/a.jsonl");
  ASSERT_EQ(id.size(), pathHash.size() + 12);
  EXPECT_EQ(id.substr(0, pathHash.size()), pathHash);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", pathHash.size()), std::string::npos);
  EXPECT_EQ(id, ConversationID("claude-code", "", "/tmp/a.jsonl"));
  EXPECT_NE(id, ConversationID("claude-code", "", "/tmp/b.jsonl"));
}

TEST(ConversationIDTest, KnownHash) {
  // The path hash as the system's own tool computes it.
  auto r = testing::runProcess({"/bin/sh", "-c", "printf %s /x/y.jsonl | /usr/bin/sha256sum"}, {});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ConversationID("claude-code", "", "/x/y.jsonl"), "import-claude-code-" + r.out.substr(0, 12));
}

std::string repeatRune(const std::string& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += r;
  return s;
}

TEST(TruncateRunesTest, Table) {
  struct Case {
    std::string in;
    int max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abc", 0, "abc"},
      {repeatRune("x", 50), 10, repeatRune("x", 10)},  // the marker would not fit
      {repeatRune("é", 50), 10, repeatRune("é", 10)},  // cut at rune boundaries
      {"\xff\xfe" + repeatRune("a", 48), 10, "\xEF\xBF\xBD\xEF\xBF\xBD" + repeatRune("a", 8)},
      // ASCII runs of any length around the cut, with multi-byte and invalid runes near it
      {repeatRune("a", 9) + "é" + repeatRune("b", 40), 10, repeatRune("a", 9) + "é"},
      {repeatRune("a", 7) + "\xff€" + repeatRune("b", 40), 10, repeatRune("a", 7) + "\xEF\xBF\xBD€b"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateRunesCC(c.in, c.max), c.want) << c.in.size();
}

TEST(TruncateRunesTest, MarkerKeepsHeadAndTail) {
  std::string in = repeatRune("h", 5566) + repeatRune("m", 10000 - 5566 - 2386) + repeatRune("t", 2386);
  std::string out = truncateRunesCC(in, 8000);
  const std::string marker = "\n[... trimmed 2048 runes by nuvcli import ...]\n";
  EXPECT_EQ(out, repeatRune("h", 5566) + marker + repeatRune("t", 2386));
  EXPECT_LE(base::runeCount(out), 8000u);

  // Non-ASCII text on both sides of the marker keeps whole runes at both cuts.
  std::string wide = repeatRune("h", 5565) + "é" + repeatRune("m", 10000 - 5566 - 2386) + "€" + repeatRune("t", 2385);
  EXPECT_EQ(truncateRunesCC(wide, 8000), repeatRune("h", 5565) + "é" + marker + "€" + repeatRune("t", 2385));

  // An invalid byte counts as one rune wherever it lies: in the tail it is repaired, in the
  // trimmed middle it only moves the count.
  std::string badTail = repeatRune("h", 5566) + repeatRune("m", 2048) + "\x80" + repeatRune("t", 2385);
  EXPECT_EQ(truncateRunesCC(badTail, 8000), repeatRune("h", 5566) + marker + "\xEF\xBF\xBD" + repeatRune("t", 2385));
  std::string badMiddle =
      repeatRune("h", 5566) + repeatRune("m", 1000) + "\xff" + repeatRune("m", 1047) + repeatRune("t", 2386);
  EXPECT_EQ(truncateRunesCC(badMiddle, 8000), repeatRune("h", 5566) + marker + repeatRune("t", 2386));
}

TEST(TimestampTest, Table) {
  const int64_t fb = 777;
  struct Case {
    std::string json;
    int64_t want;
  } cases[] = {
      {"1700000000", 1700000000000},
      {"1700000000.5", 1700000000500},
      {"10000000000", 10000000000000},
      {"10000000001", 10000000001},
      {"1700000000123", 1700000000123},
      {"0", fb},
      {"-5", fb},
      {"true", fb},
      {"null", fb},
      {"\"not a date\"", fb},
      {"\"2025-01-02T03:04:05Z\"", 1735787045000},
      {"\"2025-01-02T03:04:05.678Z\"", 1735787045678},
      {"\"2025-01-02T05:04:05+02:00\"", 1735787045000},
      {"\"2025-02-30T03:04:05Z\"", fb},
      {"\"2025-01-02 03:04:05Z\"", fb},
  };
  for (const auto& c : cases) {
    auto v = codec::parseJSON(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(normalizeTimestampCC(&*v, fb), c.want) << c.json;
  }
  EXPECT_EQ(normalizeTimestampCC(nullptr, fb), fb);
}

TEST(HelpersTest, StartedAtAndArguments) {
  Conversation conv;
  conv.item.StartedAt = "keep";
  setStartedAtFromMessages(conv);
  EXPECT_EQ(conv.item.StartedAt, "keep");
  conv.Messages = {{"user", 0, {}, {}, ""}, {"user", 1735787046999, {}, {}, ""}, {"user", 1735787045000, {}, {}, ""}};
  setStartedAtFromMessages(conv);
  EXPECT_EQ(conv.item.StartedAt, "2025-01-02T03:04:05Z");

  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"\"raw <text>\"", "raw <text>"},
      {"null", "{}"},
      {R"({"b":1,"a":"<&>","b":12345678901234567890})", R"({"a":"\u003c\u0026\u003e","b":12345678901234567890})"},
      {"[1.50,2e3]", "[1.5,2000]"},
  };
  for (const auto& c : cases) {
    auto v = codec::parseJSON(c.json);
    ASSERT_TRUE(v);
    EXPECT_EQ(argumentsStringCC(v->isNull() ? nullptr : &*v), c.want) << c.json;
  }
  EXPECT_EQ(firstNonEmptyCC({" \u00a0", "", " x "}), " x ");
  EXPECT_EQ(trimSpaceCC("\u00a0 a b\u3000"), "a b");
}

TEST(BatchTest, BudgetRules) {
  // Messages whose encoding has exactly the wanted size.
  auto sized = [](size_t n) {
    AgentMemoryMessage m{"user", 1, codec::Value(std::string()), {}, ""};
    size_t base = messageBytes(m);
    m.Content = codec::Value(std::string(n - base, 'x'));
    EXPECT_EQ(messageBytes(m), n);
    return m;
  };
  auto shape = [](const std::vector<std::vector<AgentMemoryMessage>>& batches) {
    std::vector<size_t> out;
    for (const auto& b : batches) {
      size_t total = 0;
      for (const auto& m : b) total += messageBytes(m);
      out.push_back(total);
    }
    return out;
  };
  // Encoded messages cannot be as small as 10 bytes, so the sizes are scaled by ten.
  EXPECT_EQ(shape(batchMessagesByBytes({sized(400), sized(500), sized(300), sized(2000), sized(100)}, 1000)),
            (std::vector<size_t>{900, 300, 2000, 100}));
  EXPECT_EQ(shape(batchMessagesByBytes({sized(600), sized(400)}, 1000)), (std::vector<size_t>{1000}));
  EXPECT_EQ(batchMessagesByBytes({sized(600), sized(400)}, 0).size(), 1u);
  EXPECT_TRUE(batchMessagesByBytes({}, 100).empty());
}

TEST(MessageJSONTest, KeysAndOmission) {
  AgentMemoryMessage asst{"assistant", 5, std::nullopt, {{"c1", "function", "Read", "{\"p\":1}"}}, ""};
  EXPECT_EQ(
      codec::writeJSON(toValue(asst)),
      R"({"role":"assistant","timestamp":5,"toolCalls":[{"id":"c1","type":"function","name":"Read","arguments":"{\"p\":1}"}]})");
  AgentMemoryMessage tool{"tool", 6, codec::Value("a<b"), {}, "c1"};
  EXPECT_EQ(codec::writeJSON(toValue(tool)), R"({"role":"tool","timestamp":6,"content":"a\u003cb","toolCallId":"c1"})");
}

TEST(RedactTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"key sk-abcdefghijklmnop1234 end", "key [redacted] end"},
      {"sk-short", "sk-short"},
      {"nvt_abcd1234 and nvk_ABCD_efg-9", "[redacted] and [redacted]"},
      {"nvt_short", "nvt_short"},
      {"ghp_0123456789abcdefghij", "[redacted]"},
      {"AKIAABCDEFGHIJKLMNOP!", "[redacted]!"},
      {"Authorization: Bearer abcdefghijk", "Authorization: [redacted]"},
      {"BEARER\t\tabc.def_ghi=", "[redacted]"},
      {"Bearer abcdefghi", "Bearer abcdefghi"},
      {"u?X-Amz-Signature=ab%2Fcd&x=1", "u?[redacted]&x=1"},
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nb\n-----BEGIN PRIVATE KEY-----\nx\n"
       "-----END PRIVATE KEY-----",
       "a\n[redacted]\nb\n[redacted]"},
      {"-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----"},
      // Later patterns see earlier replacements: the token is gone before the bearer rule.
      {"Bearer nvt_abcdefgh12", "Bearer [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
}

// Patterns whose literal does not occur are skipped after one pass over sixteen-byte
// blocks: each secret and each near miss must be judged the same at every offset.
TEST(RedactTest, EverySecretAtEveryOffset) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"sk-abcdefghijklmnop", "[redacted]"},
      {"nvt_abcdefgh", "[redacted]"},
      {"nvk_abcdefgh", "[redacted]"},
      {"ghp_0123456789abcdefghij", "[redacted]"},
      {"AKIAABCDEFGHIJKLMNOP", "[redacted]"},
      {"bEaReR 0123456789", "[redacted]"},
      {"X-Amz-Signature=abc", "[redacted]"},
      {"-----BEGIN EC PRIVATE KEY-----\nk\n-----END EC PRIVATE KEY-----", "[redacted]"},
      {"sk_abcdefghijklmnop nvt-abcdefgh AKIBABCDEFGHIJKLMNOP bearerx 0123456789",
       "sk_abcdefghijklmnop nvt-abcdefgh AKIBABCDEFGHIJKLMNOP bearerx 0123456789"},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before <= 33; ++before) {
      std::string pre(before, ' '), post(" " + std::string(20, '.'));
      EXPECT_EQ(Redact(pre + c.in + post), pre + c.want + post) << c.in << " after " << before;
    }
  }
}

TEST(PlatformsTest, ParseAndKnown) {
  auto ok = ParsePlatforms({" codex ", "claude-desktop", "codex"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<PlatformID>{"codex", "claude-desktop", "codex"}));
  auto bad = ParsePlatforms({"codex", " cursor"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "unknown platform \" cursor\" (known: claude-code, claude-desktop, codex, hermes, openclaw, markdown, "
            "kimicode, tansy, workbuddy)");
  EXPECT_FALSE(IsKnownPlatform("cursor"));
}

TEST(PlatformsTest, RootsHomesAndAttribution) {
  testing::TempDir home;
  testing::ScopedEnv env;
  env.set("HOME", home.str());
  for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENCLAW_CONFIG_DIR", "KIMI_CODE_HOME",
                        "NUVCLI_TANSY_CONFIG_DIR", "NUVCLI_WORKBUDDY_CONFIG_DIR"}) {
    env.set(v, std::nullopt);
  }
  env.set("CODEX_HOME", "");  // an empty override does not count
  env.set("CLAUDE_CONFIG_DIR", home.str() + "/alt-claude");
  const std::string h = home.str();
  struct Case {
    std::string platform;
    std::vector<std::string> want;
  } cases[] = {
      {"claude-code", {h + "/alt-claude/projects"}},
      {"claude-desktop", {h + "/alt-claude/projects"}},
      {"codex", {h + "/.codex/sessions"}},
      {"hermes", {h + "/.hermes/sessions"}},
      {"kimicode", {h + "/.kimi-code/sessions"}},
      {"openclaw", {h + "/.openclaw/agents"}},
      {"tansy", {h + "/.tansy/workspace/sessions"}},
      {"workbuddy", {h + "/.workbuddy/projects"}},
      {"markdown", {h + "/alt-claude", h + "/.codex", h + "/.hermes", h + "/.openclaw"}},
      {"cursor", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultRoots(c.platform), c.want) << c.platform;

  EXPECT_EQ(ownerForMarkdownPath(h + "/alt-claude/memory/notes.md"), "claude-code");
  EXPECT_EQ(ownerForMarkdownPath(h + "/.hermes/../.codex/AGENTS.md"), "codex");
  EXPECT_EQ(ownerForMarkdownPath(h + "/.codex-other/x.md"), "");
  EXPECT_EQ(ownerForMarkdownPath(h + "/.openclaw"), "openclaw");

  Item md{.Platform = "markdown", .OwnerPlatform = "hermes"};
  EXPECT_EQ(AttributionPlatform(md), "hermes");
  md.OwnerPlatform.clear();
  EXPECT_EQ(AttributionPlatform(md), "markdown");
  EXPECT_EQ(AttributionPlatform(Item{.Platform = "claude-desktop"}), "claude-desktop");
}

TEST(RegistryTest, DefaultOrderAndDesktop) {
  Registry reg = DefaultRegistry();
  // Registered sources follow the listing order, Claude Desktop never among them.
  std::vector<PlatformID> order = reg.DefaultPlatforms();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order[0], "claude-code");
  size_t at = 0;
  for (const auto& p : order) {
    auto it = std::find(knownPlatforms().begin() + at, knownPlatforms().end(), p);
    ASSERT_NE(it, knownPlatforms().end()) << p << " out of order";
    at = it - knownPlatforms().begin() + 1;
    EXPECT_NE(p, "claude-desktop");
    EXPECT_EQ(reg.ScannerFor(p)->Platform(), p);
  }
  ASSERT_NE(reg.ScannerFor("claude-desktop"), nullptr);
  EXPECT_EQ(reg.ScannerFor("claude-desktop")->Platform(), "claude-desktop");
  EXPECT_EQ(reg.ScannerFor("cursor"), nullptr);
}

std::vector<std::string> paths(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Path);
  return out;
}

TEST(ItemsTest, SortLimitSince) {
  std::vector<Item> items = {
      {.Path = "a", .StartedAt = "2025-02-28T10:00:00Z"},
      {.Path = "b", .UpdatedAt = "2025-03-01T00:00:00Z"},
      {.Path = "c"},
      {.Path = "d", .StartedAt = "2025-03-05T00:00:00Z", .UpdatedAt = "2024-01-01T00:00:00Z"},
      {.Path = "e", .UpdatedAt = "2025-03-01T00:00:00Z"},
  };
  EXPECT_EQ(paths(SortItemsNewestFirst(items)), (std::vector<std::string>{"d", "b", "e", "a", "c"}));
  EXPECT_EQ(paths(items), (std::vector<std::string>{"a", "b", "c", "d", "e"}));  // input untouched
  EXPECT_EQ(paths(LimitItems(items, 0)), paths(items));
  EXPECT_EQ(paths(LimitItems(items, 2)), (std::vector<std::string>{"d", "b"}));
  std::vector<Item> three(items.begin(), items.begin() + 3);
  EXPECT_EQ(paths(LimitItems(three, 5)), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(paths(FilterItemsSince(items, "2025-03-01")), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(paths(FilterItemsSince(items, "")), paths(items));

  for (const char* good : {"", "2025-03-01", "2024-02-29"}) EXPECT_TRUE(ValidateSince(good)) << good;
  for (const char* bad : {"2025-3-1", "2025-02-30", "yesterday", "2025-03-01T00:00:00Z"}) {
    auto st = ValidateSince(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().text(), std::string("--since must be YYYY-MM-DD, got \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace nuvemo::importer
