/*
 * Turns raw response bodies, header lines and transport failures into typed CLI errors and checks
 * each field of the outcome. An envelope's status number picks the type, the hint and through the
 * type the exit code; rate limiting builds on the same classification and adds a delay in whole
 * seconds. The tests call the functions directly without a server, and the date parser takes the
 * current time as an argument, so its results don't depend on the clock.
 */
#include <gtest/gtest.h>

#include "backend/envelope.h"
#include "codec/json.h"

namespace nuvemo::backend {
namespace {

using std::chrono::seconds;

// Comparing the whole detail as text also catches keys that should not be there.
std::string detailJSON(const output::CLIError& e) { return codec::writeJSON(e.detail); }

TEST(ClassifyEnvelopeError, ByErrno) {
  // The rows probe the edges of the auth range: 30000 and 30399 are "auth", their neighbours 29999
  // and 30400 are "upstream". 30005 and 30104 lie inside the range but have types of their own, so
  // they must be told apart before the range applies.
  struct Case {
    int64_t status;
    const char* type;
    const char* hint;
    int exit;
  } cases[] = {
      {30000, "auth", "Run `nuvcli auth login` to re-authenticate", 3},
      {30001, "auth", "Run `nuvcli auth login` to re-authenticate", 3},
      {30399, "auth", "Run `nuvcli auth login` to re-authenticate", 3},
      {30005, "upstream", "", 1},
      {30104, "rate_limit", "Slow down polling and try again", 1},
      {30400, "upstream", "", 1},
      {29999, "upstream", "", 1},
      {50000, "upstream", "", 1},
  };
  for (const auto& c : cases) {
    auto e = classifyEnvelopeError("boom", "", c.status);
    EXPECT_EQ(e.type, c.type) << c.status;
    EXPECT_EQ(e.hint, c.hint) << c.status;
    EXPECT_EQ(e.code, c.status);
    EXPECT_EQ(e.message, "boom");
    // With no request id the detail stays null rather than becoming an empty object.
    EXPECT_TRUE(e.detail.isNull());
    EXPECT_EQ(output::exitCodeFor(e.type), c.exit);
  }
}

TEST(ClassifyEnvelopeError, MessageFallbackAndRequestID) {
  // An empty message is replaced by one built from the number. text() puts the type in front,
  // which is why "upstream" appears twice.
  auto e = classifyEnvelopeError("", "req-42", 30005);
  EXPECT_EQ(e.message, "upstream errno 30005");
  EXPECT_EQ(detailJSON(e), R"({"requestId":"req-42"})");
  EXPECT_EQ(e.text(), "upstream: upstream errno 30005");
}

TEST(ParseEnvelope, WhatCountsAsOne) {
  // An envelope is a JSON object with a whole-number status; "0" as a string and 1.5 don't count.
  // The error may be missing or null but not a number, and the result is optional. HTML and
  // cut-off JSON are rejected without an exception.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"status":0})", true},
      {R"({"status":0,"result":null})", true},
      {R"({"status":30001,"error":"x","requestId":"r"})", true},
      {R"({"status":0,"error":null})", true},
      {R"({"result":{}})", false},
      {R"({"status":"0"})", false},
      {R"({"status":1.5})", false},
      {R"({"status":0,"error":5})", false},
      {R"([1,2])", false},
      {"null", false},
      {"<html>502</html>", false},
      {R"({"status":0,"result":{)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseEnvelope(c.body).has_value(), c.ok) << c.body;
  auto env = parseEnvelope(R"({"status":0,"result":{"a":1},"requestId":"r"})");
  ASSERT_TRUE(env);
  EXPECT_EQ(codec::writeJSON(*env->result), R"({"a":1})");
  EXPECT_EQ(env->requestId, "r");
}

TEST(RateLimitError, PlainOrFromEnvelope) {
  auto plain = rateLimitError("<html>too many</html>", 300);
  EXPECT_EQ(plain.message, "rate limited by Nuvemo");
  EXPECT_EQ(plain.hint, "Wait the indicated delay then retry");
  EXPECT_EQ(detailJSON(plain), R"({"retryAfterSec":300})");

  // Status 0 reports no error, so the plain rate-limit message is used. A delay of 0 is left out,
  // which here leaves an empty object.
  auto zeroStatus = rateLimitError(R"({"status":0})", 0);
  EXPECT_EQ(zeroStatus.message, "rate limited by Nuvemo");
  EXPECT_EQ(detailJSON(zeroStatus), "{}");

  // A nonzero status goes through the envelope rules, so type, hint and message follow from 30104,
  // and the delay joins the request id in the detail.
  auto env = rateLimitError(R"({"status":30104,"error":"slow down","requestId":"r1"})", 12);
  EXPECT_EQ(env.type, "rate_limit");
  EXPECT_EQ(env.code, 30104);
  EXPECT_EQ(env.message, "slow down");
  EXPECT_EQ(env.hint, "Slow down polling and try again");
  EXPECT_EQ(detailJSON(env), R"({"requestId":"r1","retryAfterSec":12})");

  // Without a delay or a request id the envelope route leaves the detail null, unlike the plain
  // route above.
  auto noDelay = rateLimitError(R"({"status":42})", 0);
  EXPECT_EQ(noDelay.message, "upstream errno 42");
  EXPECT_TRUE(noDelay.detail.isNull());
}

TEST(ParseRetryAfter, HeaderLines) {
  // The name matches in any case and may have a space before the colon. The value loses its outer
  // whitespace and line end but keeps the colons of a date.
  EXPECT_EQ(retryAfterHeaderValue("Retry-After: 7\r\n"), "7");
  EXPECT_EQ(retryAfterHeaderValue("retry-after :  Wed, 21 Oct 2015 07:28:00 GMT \r\n"),
            "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(retryAfterHeaderValue("Retry-After-Extra: 7\r\n"), std::nullopt);
  EXPECT_EQ(retryAfterHeaderValue("HTTP/1.1 429 Too Many Requests\r\n"), std::nullopt);
  EXPECT_EQ(retryAfterHeaderValue("\r\n"), std::nullopt);
}

TEST(ParseRetryAfter, SecondsAndDates) {
  // Sun, 06 Nov 1994 08:49:37 GMT, the example date of the HTTP standard.
  auto now = SystemClock::time_point(seconds(784111777));
  // Numbers are capped at 300, even one too large for 64 bits; negative, fractional and wordy
  // values give 0. The three date forms of HTTP are accepted: 08:50:37 is 60 seconds after now,
  // while an hour ahead is 3600 and is capped. Past dates, the present moment, another zone and 31
  // November give 0.
  struct Case {
    const char* value;
    int want;
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"0", 0},
      {"17", 17},
      {" 42 ", 42},
      {"300", 300},
      {"301", 300},
      {"900", 300},
      {"99999999999999999999", 300},
      {"-5", 0},
      {"soon", 0},
      {"1.5", 0},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
      {"Sun Nov  6 08:50:37 1994", 60},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 300},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:40:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:50:37 PST", 0},
      {"Sun, 31 Nov 1994 08:50:37 GMT", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, now), c.want) << c.value;
  // A fraction of a second in the future rounds up to one.
  EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:49:38 GMT", now + std::chrono::milliseconds(200)), 1);
}

TEST(ClassifyTransportError, CancelDeadlineNetwork) {
  // The context's state outranks the transport error passed along with it, so "x" does not show up
  // in the message.
  auto [cancelled, cancel] = base::Context::background().withCancel();
  cancel();
  auto c = classifyTransportError(cancelled, false, "h:1", base::Error("x"));
  EXPECT_EQ(c.type, "cancelled");
  EXPECT_EQ(c.message, "request cancelled");
  EXPECT_EQ(output::exitCodeFor(c.type), 130);

  // A timeout of 0 ms has expired by the time it is classified. stop() comes afterwards, so expiry
  // is what gets examined.
  auto [expired, stop] = base::Context::background().withTimeout(std::chrono::milliseconds(0));
  auto d = classifyTransportError(expired, false, "h:1", base::Error("x"));
  EXPECT_EQ(d.message, "request deadline exceeded");
  stop();

  // With a live context the flag alone reports a timeout. When it is false the failure is a
  // network error that keeps its cause and host.
  auto live = base::Context::background();
  EXPECT_EQ(classifyTransportError(live, true, "h:1", base::Error("x")).message, "request deadline exceeded");
  auto n = classifyTransportError(live, false, "h:1", base::Error("connection refused"));
  EXPECT_EQ(n.type, "network");
  EXPECT_EQ(codec::writeJSON(n.detail), R"({"cause":"connection refused","host":"h:1"})");
}

}  // namespace
}  // namespace nuvemo::backend
