#pragma once
// The backend's response envelope {status, result, error, requestId} and how its
// failures and transport failures become typed CLI errors.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "codec/value.h"
#include "output/cli_error.h"

namespace nuvemo::backend {

inline constexpr int64_t maxResponseBytes = 8388608;
inline constexpr int retryAfterCap = 300;

struct backendEnvelope {
  int64_t status = 0;
  std::optional<codec::Value> result;  // absent when the key is missing
  std::string error;
  std::string requestId;
};

// A JSON object with an integer "status" (and string "error"/"requestId" when present);
// anything else is not an envelope.
std::optional<backendEnvelope> parseEnvelope(std::string_view body);

std::string backendErrorMessage(const backendEnvelope& env);
// Null when rid is empty; otherwise a copy of base (an object or null) with "requestId".
codec::Value detailWithRequestID(const std::string& rid, const codec::Value& base = {});

bool isRateLimitErrno(int64_t status);
bool isAuthErrno(int64_t status);
output::CLIError classifyEnvelopeError(const std::string& error, const std::string& requestId, int64_t status);
// The 429 answer: a plain RateLimit unless the body is an envelope with a non-zero status.
output::CLIError rateLimitError(std::string_view body, int retryAfterSec);

// Cancellation and deadline from ctx as "cancelled"; a timed-out transfer as deadline;
// everything else as a network error for `host`.
output::CLIError classifyTransportError(const base::Context& ctx, bool timedOut, const std::string& host,
                                        const base::Error& err);

using SystemClock = std::chrono::system_clock;
int clampRetryAfter(int64_t secs);
// Integer seconds or one of the three HTTP date formats, relative to `now`; 0..300.
int parseRetryAfter(std::string_view value, SystemClock::time_point now = SystemClock::now());
// The value of a raw "Retry-After: …" header line, trimmed; none for any other line.
std::optional<std::string> retryAfterHeaderValue(std::string_view headerLine);
// The three HTTP date layouts (IMF-fixdate, RFC 850, asctime), as UTC.
std::optional<SystemClock::time_point> parseHTTPDate(std::string_view s);

// Standard reason phrase of an HTTP status, empty for an unknown one.
std::string statusText(int code);

}  // namespace nuvemo::backend
