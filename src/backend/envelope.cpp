#include "backend/envelope.h"

#include <fmt/format.h>

#include "codec/json.h"
#include "output/redact.h"

namespace nuvemo::backend {

namespace {
constexpr const char* kAuthHint = "Run `nuvcli auth login` to re-authenticate";
constexpr const char* kSlowDownHint = "Slow down polling and try again";

bool asInt64(const codec::Value& v, int64_t& out) {
  switch (v.kind()) {
    case codec::Value::Kind::Int: out = v.asInt(); return true;
    case codec::Value::Kind::Uint:
      if (v.asUint() > static_cast<uint64_t>(INT64_MAX)) return false;
      out = static_cast<int64_t>(v.asUint());
      return true;
    default: return false;
  }
}

// A string member, or absent/null; any other type disqualifies the envelope.
bool optString(const codec::Value& obj, const char* key, std::string& out) {
  const codec::Value* m = obj.find(key);
  if (m == nullptr || m->isNull()) return true;
  if (!m->isString()) return false;
  out = m->asString();
  return true;
}
}  // namespace

std::optional<backendEnvelope> parseEnvelope(std::string_view body) {
  auto parsed = codec::parseJSON(body);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const codec::Value* status = parsed->find("status");
  backendEnvelope env;
  if (status == nullptr || !asInt64(*status, env.status)) return std::nullopt;
  if (!optString(*parsed, "error", env.error) || !optString(*parsed, "requestId", env.requestId)) return std::nullopt;
  if (const codec::Value* r = parsed->find("result")) env.result = *r;
  return env;
}

std::string backendErrorMessage(const backendEnvelope& env) {
  if (!env.error.empty()) return output::SafeServerText(env.error);
  return fmt::format("upstream errno {}", env.status);
}

codec::Value detailWithRequestID(const std::string& rid, const codec::Value& base) {
  if (rid.empty()) return {};
  codec::Value out = base.isObject() ? base : codec::Value::object();
  out["requestId"] = rid;
  return out;
}

bool isRateLimitErrno(int64_t status) { return status == 30104; }

bool isAuthErrno(int64_t status) { return status >= 30000 && status <= 30399 && status != 30005 && status != 30104; }

output::CLIError classifyEnvelopeError(const std::string& error, const std::string& requestId, int64_t status) {
  backendEnvelope env{status, std::nullopt, error, requestId};
  output::CLIError e;
  if (isRateLimitErrno(status)) {
    e.type = "rate_limit";
    e.hint = kSlowDownHint;
  } else if (isAuthErrno(status)) {
    e.type = "auth";
    e.hint = kAuthHint;
  } else {
    e.type = "upstream";
  }
  e.code = static_cast<int>(status);
  e.message = backendErrorMessage(env);
  e.detail = detailWithRequestID(requestId);
  return e;
}

output::CLIError rateLimitError(std::string_view body, int retryAfterSec) {
  auto env = parseEnvelope(body);
  if (!env || env->status == 0) return output::RateLimit(retryAfterSec);
  output::CLIError e;
  e.type = "rate_limit";
  e.code = static_cast<int>(env->status);
  e.message = backendErrorMessage(*env);
  e.hint = kSlowDownHint;
  codec::Value base;
  if (retryAfterSec > 0) base["retryAfterSec"] = retryAfterSec;
  e.detail = env->requestId.empty() ? base : detailWithRequestID(env->requestId, base);
  return e;
}

output::CLIError classifyTransportError(const base::Context& ctx, bool timedOut, const std::string& host,
                                        const base::Error& err) {
  base::Error ctxErr = ctx.err();
  if (ctxErr.is(base::kCancelled)) return output::CLIError{"cancelled", 0, "request cancelled", "", {}, ctxErr};
  if (ctxErr.is(base::kDeadlineExceeded) || timedOut) {
    base::Error cause = ctxErr ? ctxErr : base::Error::fromTag(base::kDeadlineExceeded);
    return output::CLIError{"cancelled", 0, "request deadline exceeded", "", {}, cause};
  }
  return output::Network(host, err);
}

std::string statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace nuvemo::backend
