#pragma once
// One HTTP exchange over the process-wide libcurl pool. Connections, DNS answers and TLS
// sessions are reused across requests and threads; the transfer stops as soon as the
// context ends.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::backend {

struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string userAgent;
  std::string body;
  bool hasBody = false;
  // Longest wait for the first byte of the answer once the request is sent.
  std::chrono::milliseconds headerTimeout{30000};
};

struct HTTPResponse {
  int status = 0;
  std::string body;        // at most maxBody + 1 bytes
  bool overflow = false;   // more than maxBody bytes were offered
  std::string retryAfter;  // the Retry-After header, if any
};

struct TransportFailure {
  base::Error err;
  bool timedOut = false;       // the transport's own time limit expired
  bool duringBody = false;     // the response head had arrived; reading the body failed
  bool contextEnded = false;   // stopped because the context was done
};

inline constexpr long kRequestTimeoutMs = 60000;
inline constexpr long kConnectTimeoutMs = 10000;

std::expected<HTTPResponse, TransportFailure> perform(const base::Context& ctx, const HTTPRequest& req, size_t maxBody);

}  // namespace nuvemo::backend
