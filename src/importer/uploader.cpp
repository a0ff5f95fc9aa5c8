#include "importer/uploader.h"

#include <fmt/format.h>

#include "backend/envelope.h"
#include "codec/json.h"
#include "importer/convid.h"
#include "importer/redact.h"
#include "importer/text.h"
#include "importer/wire.h"

namespace nuvemo::importer {

namespace {
constexpr size_t kMaxErrorBody = 4096;
}

Uploader::Uploader(std::string baseURL, std::shared_ptr<HttpClient> hc)
    : baseURL_(std::move(baseURL)), hc_(std::move(hc)), maxBatchBytes_(kMaxAgentBatchBytes) {
  if (!hc_) hc_ = std::make_shared<HttpClient>();
}

std::unique_ptr<Uploader> NewUploader(std::string baseURL, std::shared_ptr<HttpClient> hc) {
  return std::make_unique<Uploader>(std::move(baseURL), std::move(hc));
}

base::Result<std::string> Uploader::Upload(const base::Context& ctx, const std::string& token,
                                           const Conversation& conv) {
  return upload(ctx, token, conv, false);
}

base::Result<std::string> Uploader::UploadAsync(const base::Context& ctx, const std::string& token,
                                                const Conversation& conv) {
  return upload(ctx, token, conv, true);
}

base::Result<std::string> Uploader::upload(const base::Context& ctx, const std::string& token,
                                           const Conversation& conv, bool offline) {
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
    if (!res) {
      if (batches.size() == 1) return res;
      return base::fail(base::Error::wrap(fmt::format("batch {}/{}", i + 1, batches.size()), res.error()));
    }
    status = std::move(*res);
  }
  return status;
}

bool Uploader::waitOutPause(const base::Context& ctx) {
  for (;;) {
    std::chrono::steady_clock::time_point until;
    {
      std::lock_guard lk(pauseMu_);
      until = pausedUntil_;
    }
    auto now = std::chrono::steady_clock::now();
    if (until <= now) return !ctx.done();
    if (ctx.waitFor(until - now)) return false;
  }
}

void Uploader::pauseFor(std::chrono::seconds d) {
  std::lock_guard lk(pauseMu_);
  pausedUntil_ = std::max(pausedUntil_, std::chrono::steady_clock::now() + d);
}

base::Result<std::string> Uploader::postBatch(const base::Context& ctx, const std::string& token,
                                              const std::string& body) {
  const std::string url = baseURL_ + "/api/v1/mem/agent-memory";
  base::Result<HttpReply> reply = base::fail("no request sent");
  for (int attempt = 0;; ++attempt) {
    if (!waitOutPause(ctx)) return base::fail(base::Error::withCause("Post \"" + url + "\": " + ctx.err().text(), ctx.err()));
    reply = hc_->Post(ctx, url, {"Content-Type: application/json", "Authorization: Bearer " + token}, body,
                      kMaxErrorBody);
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 429 || reply->retryAfter.empty() || attempt == kMaxRateLimitRetries) break;
    pauseFor(std::chrono::seconds(backend::parseRetryAfter(reply->retryAfter)));
  }
  sent_ += body.size();
  if (reply->status < 200 || reply->status > 299) {
    return base::fail(
        fmt::format("agent-memory POST {}: {}", reply->status, Redact(trimSpaceCC(reply->body))));
  }
  auto env = codec::parseJSON(reply->body);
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
