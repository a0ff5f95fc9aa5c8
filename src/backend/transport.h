#pragma once
// The one HTTP transport of this program: every request of the backend client and of the
// uploader goes through `perform`, over a process-wide libcurl pool. Connections, DNS
// answers and TLS sessions are reused across requests and threads; the transfer stops as
// soon as the context ends, when no byte moves for the stall limit, or when a policy of
// wire_policy.h refuses it.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::backend {

inline constexpr long kRequestTimeoutMs = 60000;
inline constexpr long kConnectTimeoutMs = 10000;
inline constexpr int kMaxRedirects = 10;

struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;
  std::string body;
  bool hasBody = false;
  // Longest wait for the first byte of the answer once the request is sent; zero: none.
  std::chrono::milliseconds headerTimeout{30000};
  // Limit of the whole exchange, redirects included; zero: only the context bounds it.
  std::chrono::milliseconds totalTimeout{kRequestTimeoutMs};
};

struct HTTPResponse {
  int status = 0;
  std::string body;         // at most maxBody + 1 bytes
  bool overflow = false;    // more than maxBody bytes were offered
  std::string retryAfter;   // the Retry-After header, if any
  std::string contentType;  // the Content-Type header, if any
};

struct TransportFailure {
  base::Error err;
  bool timedOut = false;      // the request's own time limit expired
  bool duringBody = false;    // the response head had arrived; reading the body failed
  bool contextEnded = false;  // stopped because the context was done
  bool stalled = false;       // no byte moved for the stall limit
  bool sent = false;          // the whole request had been sent
  // Refused by policy: Plain before anything was sent, Redirect after a redirect answer
  // (with its status) that was not followed.
  enum class Refusal { None, PlainHTTP, Redirect } refusal = Refusal::None;
  int status = 0;
};

// The payload of a request error whose request had been sent whole: the backend may have
// acted on it.
struct RequestSent {};

std::expected<HTTPResponse, TransportFailure> perform(const base::Context& ctx, const HTTPRequest& req, size_t maxBody);

}  // namespace nuvemo::backend
