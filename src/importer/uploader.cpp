#include "importer/uploader.h"

#include <fmt/format.h>

#include "backend/envelope.h"
#include "backend/transport.h"
#include "base/strings.h"
#include "codec/json.h"
#include "importer/convid.h"
#include "importer/redact.h"
#include "importer/text.h"
#include "importer/wire.h"
#include "output/redact.h"

namespace nuvemo::importer {

namespace {
constexpr size_t kMaxErrorBody = 4096;

// A captive portal or a misrouted proxy answers with a page, not with the backend's JSON.
bool isHTML(std::string_view contentType, std::string_view body) {
  std::string media = base::toLower(base::trimSpace(contentType.substr(0, contentType.find(';'))));
  if (media == "text/html" || media == "application/xhtml+xml") return true;
  std::string head = base::toLower(base::trimSpace(body).substr(0, 14));
  return base::startsWith(head, "<!doctype html") || base::startsWith(head, "<html");
}

base::Error rejected(std::string message, bool tokenRejected) {
  if (!tokenRejected) return base::Error(std::move(message));
  return base::Error::withCause(std::move(message), base::Error::fromTag(kTokenRejected));
}

// A 2xx answer that is not an acceptance: an error envelope or a web page.
std::optional<base::Error> refusalIn2xx(int code, const backend::HTTPResponse& reply, const codec::Value* env) {
  if (isHTML(reply.contentType, reply.body)) {
    return base::Error(fmt::format("agent-memory POST {}: unexpected content type {} instead of the backend's JSON",
                                   code, base::goQuote(output::SafeServerText(reply.contentType))));
  }
  if (env == nullptr || !env->isObject()) return std::nullopt;
  int64_t status = 0;
  if (const codec::Value* st = env->find("status"); st != nullptr) {
    switch (st->kind()) {
      case codec::Value::Kind::Int: status = st->asInt(); break;
      case codec::Value::Kind::Uint: status = static_cast<int64_t>(st->asUint()); break;
      case codec::Value::Kind::Double: status = st->asDouble() != 0 ? -1 : 0; break;
      default: break;  // "ok" and other words some backends send
    }
  }
  std::string error = env->getString("error");
  if (status == 0 && error.empty()) return std::nullopt;
  output::CLIError ce = backend::classifyEnvelopeError(error, env->getString("requestId"), status);
  return rejected(fmt::format("agent-memory POST {}: {}: {} (status {})", code, ce.type, ce.message, status),
                  ce.type == "auth");
}

// What an answer says about the link: a refusal for load or a failed transfer asks for
// fewer requests at once; an error of the request itself says nothing.
RequestSignal signalOf(const std::expected<backend::HTTPResponse, backend::TransportFailure>& reply) {
  if (!reply) {
    const backend::TransportFailure& f = reply.error();
    return f.contextEnded || f.refusal != backend::TransportFailure::Refusal::None ? RequestSignal::Neutral
                                                                                   : RequestSignal::Congested;
  }
  if (reply->status == 429 || reply->status >= 500) return RequestSignal::Congested;
  return reply->status >= 200 && reply->status <= 299 ? RequestSignal::Acknowledged : RequestSignal::Neutral;
}

}  // namespace

Uploader::Uploader(std::string baseURL) : baseURL_(std::move(baseURL)), maxBatchBytes_(kMaxAgentBatchBytes) {}

std::unique_ptr<Uploader> NewUploader(std::string baseURL) { return std::make_unique<Uploader>(std::move(baseURL)); }

base::Result<std::string> Uploader::Upload(const base::Context& ctx, const std::string& token,
                                           const Conversation& conv) {
  return upload(ctx, token, conv, false, nullptr);
}

base::Result<std::string> Uploader::UploadAsync(const base::Context& ctx, const std::string& token,
                                                const Conversation& conv) {
  return upload(ctx, token, conv, true, nullptr);
}

base::Result<std::string> Uploader::UploadRefreshing(const base::Context& ctx, const std::string& token,
                                                     const Conversation& conv, bool offline,
                                                     const TokenRefresh& refresh) {
  return upload(ctx, token, conv, offline, refresh);
}

base::Result<std::string> Uploader::upload(const base::Context& ctx, std::string token, const Conversation& conv,
                                           bool offline, const TokenRefresh& refresh) {
  auto batches = encodeBatches(conv.Messages, maxBatchBytes_);
  if (batches.empty()) return base::fail(fmt::format("conversation {} has no messages to upload", conv.ID));
  std::string status;
  for (size_t i = 0; i < batches.size(); ++i) {
    BatchFlags flags;
    if (offline) {
      flags.offline = true;
      flags.offlineBatchIndex = static_cast<int64_t>(i);
    } else {
      flags.sync = true;
      flags.flush = i + 1 == batches.size();
    }
    std::string body = requestBody(conv.ID, batches[i], flags);
    batches[i].clear();
    batches[i].shrink_to_fit();
    auto res = postBatch(ctx, token, body);
    if (!res && refresh && res.error().is(kTokenRejected)) {
      // An install may have rotated the host's token since it was read: once more with
      // the token on disk now.
      if (auto fresh = refresh()) {
        token = std::move(*fresh);
        res = postBatch(ctx, token, body);
      }
    }
    if (!res) {
      if (batches.size() == 1) return res;
      return base::fail(base::Error::wrap(fmt::format("batch {}/{}", i + 1, batches.size()), res.error()));
    }
    status = std::move(*res);
  }
  return status;
}

bool Uploader::waitRetryAfter(const base::Context& ctx, std::chrono::seconds d) {
  if (pacer_) pacer_->pauseSession();
  bool ended = ctx.waitFor(d);
  if (pacer_) pacer_->resumeSession();
  return !ended;
}

base::Result<std::string> Uploader::postBatch(const base::Context& ctx, const std::string& token, std::string& body) {
  const std::string url = baseURL_ + "/api/v1/mem/agent-memory";
  backend::HTTPRequest req;
  req.method = "POST";
  req.url = url;
  // No "Expect: 100-continue" round trip before large batches.
  req.headers = {"Content-Type: application/json", "Authorization: Bearer " + token, "Expect:"};
  req.userAgent = userAgent_;
  req.body = std::move(body);
  // The caller may send the same batch again with a fresh token.
  struct GiveBack {
    std::string& to;
    std::string& from;
    ~GiveBack() { to = std::move(from); }
  } giveBack{body, req.body};
  req.hasBody = true;
  // A synchronous flush may take long; the stall limit and the session's deadline bound it.
  req.headerTimeout = std::chrono::milliseconds(0);
  req.totalTimeout = std::chrono::milliseconds(0);
  std::expected<backend::HTTPResponse, backend::TransportFailure> reply = std::unexpected(backend::TransportFailure{});
  const std::string prefix = "Post " + base::goQuote(url) + ": ";
  auto ended = [&] { return base::fail(base::Error::withCause(prefix + ctx.err().text(), ctx.err())); };
  for (int attempt = 0;; ++attempt) {
    if (ctx.done()) return ended();
    std::optional<UploadPacer::Clock::time_point> sentAt;
    if (pacer_ && !(sentAt = pacer_->beginRequest(ctx))) return ended();
    reply = backend::perform(ctx, req, kMaxErrorBody);
    if (pacer_) pacer_->endRequest(*sentAt, signalOf(reply), req.body.size());
    if (!reply) {
      const backend::TransportFailure& f = reply.error();
      if (f.contextEnded) return base::fail(base::Error::withCause(prefix + f.err.text(), f.err));
      return base::fail(f.duringBody ? base::Error(prefix + f.err.text()) : f.err);
    }
    if (reply->status != 429 || reply->retryAfter.empty() || attempt == kMaxRateLimitRetries) break;
    if (!waitRetryAfter(ctx, std::chrono::seconds(backend::parseRetryAfter(reply->retryAfter)))) return ended();
  }
  sent_ += req.body.size();
  if (reply->body.size() > kMaxErrorBody) reply->body.resize(kMaxErrorBody);
  const int code = reply->status;
  if (code < 200 || code > 299) {
    return base::fail(rejected(
        fmt::format("agent-memory POST {}: {}", code, output::SafeServerText(Redact(trimSpaceCC(reply->body)))),
        code == 401 || code == 403));
  }
  auto env = codec::parseJSON(reply->body);
  if (auto refused = refusalIn2xx(code, *reply, env ? &*env : nullptr)) return base::fail(std::move(*refused));
  if (env && env->isObject()) {
    if (const codec::Value* result = env->find("result"); result != nullptr && result->isObject()) {
      std::string s = result->getString("status");
      if (!s.empty()) return s;
      const codec::Value* flushed = result->find("flushed");
      if (flushed != nullptr && flushed->isBool() && flushed->asBool()) return std::string("flushed");
    }
  }
  return std::string("submitted");
}

}  // namespace nuvemo::importer
