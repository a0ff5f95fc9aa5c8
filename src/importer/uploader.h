#pragma once
// Sends one conversation to the agent-memory endpoint in byte-bounded batches, either
// synchronously with a flush on the last batch or through the offline bulk channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "importer/model.h"
#include "importer/upload_pacer.h"

namespace nuvemo::importer {

// The backend refused the agent token (HTTP 401 or 403, or an authentication error in the
// answer); errors of such a batch unwrap to it.
inline const base::ErrorTag kTokenRejected{"agent token rejected"};

// Re-reads the host's token after a rejection: a different token to retry the batch with,
// or none.
using TokenRefresh = std::function<std::optional<std::string>()>;

class UploaderIface {
 public:
  virtual ~UploaderIface() = default;
  // Upload or UploadAsync; a batch whose token is rejected is sent once more with the
  // token `refresh` gives, when it gives one.
  virtual base::Result<std::string> UploadRefreshing(const base::Context& ctx, const std::string& token,
                                                     const Conversation& conv, bool offline,
                                                     const TokenRefresh& refresh) {
    (void)refresh;
    return offline ? UploadAsync(ctx, token, conv) : Upload(ctx, token, conv);
  }
  virtual base::Result<std::string> Upload(const base::Context& ctx, const std::string& token,
                                           const Conversation& conv) = 0;
  virtual base::Result<std::string> UploadAsync(const base::Context& ctx, const std::string& token,
                                                const Conversation& conv) = 0;
};

// A batch answered 429 with Retry-After is sent again after that delay, at most
// kMaxRateLimitRetries times: enough that a backend refusing a steady share of requests
// still takes every batch, while the session's deadline bounds the wait. Only that batch's
// session waits; with a pacer the others slow down by its cut instead.
inline constexpr int kMaxRateLimitRetries = 10;

class Uploader : public UploaderIface {
 public:
  explicit Uploader(std::string baseURL);
  // Request body bytes sent so far, counted as each answer arrives; safe from any thread.
  uint64_t bytesSent() const { return sent_.load(); }
  base::Result<std::string> Upload(const base::Context& ctx, const std::string& token,
                                   const Conversation& conv) override;
  base::Result<std::string> UploadAsync(const base::Context& ctx, const std::string& token,
                                        const Conversation& conv) override;
  base::Result<std::string> UploadRefreshing(const base::Context& ctx, const std::string& token,
                                             const Conversation& conv, bool offline,
                                             const TokenRefresh& refresh) override;
  void setMaxBatchBytes(int n) { maxBatchBytes_ = n; }
  void setUserAgent(std::string ua) { userAgent_ = std::move(ua); }
  // Asked before every request and told what each answer says; none: requests go at once.
  void setPacer(std::shared_ptr<UploadPacer> p) { pacer_ = std::move(p); }

 private:
  base::Result<std::string> upload(const base::Context& ctx, std::string token, const Conversation& conv, bool offline,
                                   const TokenRefresh& refresh);
  // Borrows `body` for the request (no copy of a batch) and gives it back before returning.
  base::Result<std::string> postBatch(const base::Context& ctx, const std::string& token, std::string& body);

  // Sleeps out a Retry-After; false when the context ended first.
  bool waitRetryAfter(const base::Context& ctx, std::chrono::seconds d);

  std::string baseURL_;
  std::string userAgent_ = "nuvcli/dev";
  int maxBatchBytes_;
  std::atomic<uint64_t> sent_{0};
  std::shared_ptr<UploadPacer> pacer_;
};

std::unique_ptr<Uploader> NewUploader(std::string baseURL);

}  // namespace nuvemo::importer
