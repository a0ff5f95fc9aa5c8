#include <gtest/gtest.h>

#include <sstream>

#include "base/context.h"
#include "codec/value.h"
#include "output/redact.h"
#include "output/writer.h"

using namespace nuvemo;
using output::Format;
using output::Writer;

namespace {

struct Captured {
  std::ostringstream out, err;
  Writer writer(Format f) { return Writer(f, out, err); }
};

int exitCodeOf(const base::Error& e) {
  const output::ExitError* ee = output::asExitError(e);
  return ee ? ee->code : -1;
}

}  // namespace

TEST(ParseFormat, AcceptsKnownNamesAndRefusesOthers) {
  struct Case {
    std::string in;
    std::optional<Format> want;
  };
  const Case cases[] = {{"", Format::Auto},    {"auto", Format::Auto}, {"text", Format::Text}, {" Json ", Format::JSON},
                        {"YML", Format::YAML}, {"yaml", Format::YAML}, {"xml", std::nullopt},  {" XML ", std::nullopt}};
  for (const auto& c : cases) {
    auto got = output::ParseFormat(c.in);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), "invalid --format value \"" + c.in + "\" (want text|json|yaml)");
    }
  }
  EXPECT_EQ(output::ResolveFormat(Format::Auto, true), Format::Text);
  EXPECT_EQ(output::ResolveFormat(Format::Auto, false), Format::JSON);
  EXPECT_EQ(output::ResolveFormat(Format::YAML, true), Format::YAML);
}

TEST(Envelope, JsonSuccessIsByteExact) {
  Captured c;
  codec::Value entry = codec::RecordBuilder().add("AgentID", "agentId", "agt_<dry-run>").add("OK", "ok", true);
  ASSERT_TRUE(c.writer(Format::JSON).OK(codec::Value::array({entry}), output::Meta{1, "", {}}));
  EXPECT_EQ(c.out.str(),
            "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"agentId\": \"agt_\\u003cdry-run\\u003e\",\n"
            "      \"ok\": true\n    }\n  ],\n  \"meta\": {\n    \"count\": 1\n  }\n}\n");
  EXPECT_EQ(c.err.str(), "");
}

TEST(Envelope, NullDataAndYaml) {
  Captured j;
  ASSERT_TRUE(j.writer(Format::JSON).OK(codec::Value()));
  EXPECT_EQ(j.out.str(), "{\n  \"ok\": true,\n  \"data\": null\n}\n");

  Captured y;
  codec::Value rec = codec::RecordBuilder().add("DisplayName", "displayName", "Codex").opt("Hint", "hint", "");
  ASSERT_TRUE(y.writer(Format::YAML).OK(rec, output::Meta{0, "req-1", {}}));
  EXPECT_EQ(y.out.str(), "ok: true\ndata:\n    displayname: Codex\n    hint: \"\"\nmeta:\n    requestId: req-1\n");
}

TEST(Envelope, TextModeWithAndWithoutRenderer) {
  Captured plain;
  ASSERT_TRUE(plain.writer(Format::Text).OK(codec::Value("ignored")));
  EXPECT_EQ(plain.out.str(), "ok\n");

  Captured rendered;
  Writer w = rendered.writer(Format::Text);
  w.WithTextRenderer([](std::ostream& os, const codec::Value& data) -> base::Status {
    os << "hello " << data.asString() << " nvk_0123456789abcdef0123456789abcdef\n";
    return {};
  });
  ASSERT_TRUE(w.OK(codec::Value("there")));
  // Text output is masked like the envelopes: its lines may carry what a server said.
  EXPECT_EQ(rendered.out.str(), "hello there nvk_0123_REDACTED\n");
}

TEST(ErrorRendering, TextGoesToStderrMasked) {
  Captured c;
  base::Error e =
      c.writer(Format::Text).Err(output::Invalid("bad key nvk_0123456789abcdef0123456789abcdef", "try `x`"));
  EXPECT_EQ(exitCodeOf(e), 2);
  EXPECT_EQ(c.out.str(), "");
  EXPECT_EQ(c.err.str(), "error: bad key nvk_0123_REDACTED\nhint: try `x`\n");
}

TEST(ErrorRendering, JsonEnvelopeWithDetailAndRequestId) {
  Captured c;
  output::CLIError ce = output::Upstream(502, "Bad Gateway", "");
  ce.detail["requestId"] = "rid-9";
  ce.detail["zeta"] = "nvt_abcdefghijklmnopqrstuvwxyz";
  base::Error e = c.writer(Format::JSON).Err(ce);
  EXPECT_EQ(exitCodeOf(e), 1);
  EXPECT_EQ(
      c.out.str(),
      "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"upstream\",\n    \"code\": 502,\n"
      "    \"message\": \"Bad Gateway\",\n    \"detail\": {\n      \"requestId\": \"rid-9\",\n"
      "      \"zeta\": \"nvt_abcd_REDACTED\"\n    }\n  },\n  \"meta\": {\n    \"requestId\": \"rid-9\"\n  }\n}\n");
}

TEST(ErrorRendering, YamlEnvelopeGoesToStdout) {
  Captured c;
  base::Error e = c.writer(Format::YAML).Err(output::NotLoggedIn());
  EXPECT_EQ(exitCodeOf(e), 3);
  EXPECT_EQ(c.out.str(),
            "ok: false\nerror:\n    type: not_logged_in\n    message: Not logged in\n"
            "    hint: Run `nuvcli auth login` first\n");
}

TEST(ClassifyError, MapsTypesToExitCodes) {
  auto [ctx, cancel] = base::Context::background().withCancel();
  cancel();
  struct Case {
    base::Error err;
    std::string type;
    std::string message;
    int exit;
  };
  const Case cases[] = {
      {output::Invalid("m", ""), "invalid_args", "m", 2},
      {output::AuthErr("unauthorized", "h", ""), "auth", "unauthorized", 3},
      {output::NotLoggedIn(), "not_logged_in", "Not logged in", 3},
      {output::Network("h", base::Error("boom")), "network", "Network error contacting Nuvemo", 4},
      {output::IOErr("/p", "load-config", base::Error("denied")), "io", "load-config failed on /p: denied", 5},
      {output::IOErr("/p", "ensure-dirs", base::Error()), "io", "ensure-dirs failed on /p", 5},
      {output::RateLimit(7), "rate_limit", "rate limited by Nuvemo", 1},
      {output::Conflict("c", codec::Value()), "conflict", "c", 1},
      {base::Error::wrap("upload", ctx.err()), "cancelled", "operation cancelled", 130},
      {base::Error("plain failure"), "internal", "plain failure", 5},
      {base::Error::wrap("outer", output::NotLoggedIn()), "not_logged_in", "Not logged in", 3},
  };
  for (const auto& c : cases) {
    output::CLIError ce = output::ClassifyError(c.err);
    EXPECT_EQ(ce.type, c.type) << c.err.text();
    EXPECT_EQ(ce.message, c.message);
    EXPECT_EQ(output::exitCodeFor(ce.type), c.exit);
  }
  EXPECT_EQ(output::exitCodeFor("Auth"), 1);
}

TEST(ErrorText, WithAndWithoutCause) {
  EXPECT_EQ(output::Invalid("m", "").text(), "invalid_args: m");
  EXPECT_EQ(output::Internal(base::Error("x")).text(), "internal: x: x");
  EXPECT_EQ(output::Internal(base::Error()).message, "internal error");
  EXPECT_EQ(output::InvalidFlag("format", "why").message, "invalid value for --format: why");
  EXPECT_EQ(output::ExitError{130}.text(), "nuvcli exited with code 130");
  EXPECT_EQ(output::ExitError{-1}.text(), "nuvcli exited with code -1");
}

TEST(Redact, MasksKeysTokensAndURLCredentials) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"nvk_0123456789abcdef0123456789abcdef", "nvk_0123_REDACTED"},
      {"x nvt_ABCDEFGHIJKLMNOPQRST y", "x nvt_ABCD_REDACTED y"},
      // The shortest key the program accepts (16 characters after nvk_) is masked too.
      {"nvk_0123456789abcdef", "nvk_0123_REDACTED"},
      {"nvk_0123456789abcde", "nvk_0123456789abcde"},          // 15 characters: no key
      {"nvt_0123456789abcdef012", "nvt_0123456789abcdef012"},  // 19 characters: no token
      {"nvt_0123456789abcdef0123", "nvt_0123_REDACTED"},       // 20 characters
      {"\"nvk_aaaa-bbbb_cccc-dddd-eeee\",\"nvt_aaaa-bbbb_cccc-dddd-eeee\"",
       "\"nvk_aaaa_REDACTED\",\"nvt_aaaa_REDACTED\""},
      {"Post \"https://ann:s3cret@api.example.com/api/v1/x\": refused",
       "Post \"https://REDACTED@api.example.com/api/v1/x\": refused"},
      {"https://api.example.com/api/v1?apikey=abc123&region=eu",
       "https://api.example.com/api/v1?apikey=REDACTED&region=eu"},
      {"\"https://h/api/v1?a=1\\u0026access_token=xyz\"", "\"https://h/api/v1?a=1\\u0026access_token=REDACTED\""},
      {"mail ann@example.com at https://example.com/a@b", "mail ann@example.com at https://example.com/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(output::RedactLogBytes(c.in), c.want) << c.in;
}

TEST(Redact, ServerTextCannotDriveTheTerminal) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"\x1b]52;c;ZXZpbA==\x1b\\ clip", "\\x1b]52;c;ZXZpbA==\\x1b\\ clip"},
      {"\x1b[2J\x1b[H cleared", "\\x1b[2J\\x1b[H cleared"},
      {"a\r\nb\tc\x7f", "a\\r\\nb\\tc\\x7f"},
      {"\xc2\x9b"
       "31m c1",
       "\\u009b31m c1"},  // the one-byte CSI, written as UTF-8
      {"caf\xc3\xa9 ✓ — fine", "caf\xc3\xa9 ✓ — fine"},
      {"key nvk_0123456789abcdef\x1b[0m", "key nvk_0123_REDACTED\\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(output::SafeServerText(c.in), c.want) << c.in;
}
