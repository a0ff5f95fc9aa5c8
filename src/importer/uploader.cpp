#include "importer/uploader.h"

#include <fmt/format.h>

#include "codec/json.h"
#include "importer/convid.h"
#include "importer/redact.h"
#include "importer/text.h"

namespace nuvemo::importer {

namespace {
constexpr size_t kMaxErrorBody = 4096;
}

struct Uploader::Request {
  std::string conversationId;
  const std::vector<AgentMemoryMessage>* messages = nullptr;
  bool flush = false;
  bool sync = false;
  bool offline = false;
  int64_t offlineBatchIndex = 0;

  codec::Value toValue() const {
    codec::Array msgs;
    for (const auto& m : *messages) msgs.push_back(importer::toValue(m));
    return codec::RecordBuilder()
        .add("ConversationID", "conversationId", conversationId)
        .add("Messages", "messages", codec::Value(std::move(msgs)))
        .add("Flush", "flush", flush)
        .opt("Sync", "sync", sync)
        .opt("Offline", "offline", offline)
        .opt("OfflineBatchIndex", "offlineBatchIndex", offlineBatchIndex)
        .build();
  }
};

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
  auto batches = batchMessagesByBytes(conv.Messages, maxBatchBytes_);
  if (batches.empty()) return base::fail(fmt::format("conversation {} has no messages to upload", conv.ID));
  std::string status;
  for (size_t i = 0; i < batches.size(); ++i) {
    Request req;
    req.conversationId = conv.ID;
    req.messages = &batches[i];
    if (offline) {
      req.offline = true;
      req.offlineBatchIndex = static_cast<int64_t>(i);
    } else {
      req.sync = true;
      req.flush = i + 1 == batches.size();
    }
    auto res = postBatch(ctx, token, req);
    if (!res) {
      if (batches.size() == 1) return res;
      return base::fail(base::Error::wrap(fmt::format("batch {}/{}", i + 1, batches.size()), res.error()));
    }
    status = std::move(*res);
  }
  return status;
}

base::Result<std::string> Uploader::postBatch(const base::Context& ctx, const std::string& token, const Request& req) {
  std::string body = codec::writeJSON(req.toValue());
  auto reply = hc_->Post(ctx, baseURL_ + "/api/v1/mem/agent-memory",
                         {"Content-Type: application/json", "Authorization: Bearer " + token}, body, kMaxErrorBody);
  if (!reply) return std::unexpected(reply.error());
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
