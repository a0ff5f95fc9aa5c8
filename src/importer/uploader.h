#pragma once
// Sends one conversation to the agent-memory endpoint in byte-bounded batches, either
// synchronously with a flush on the last batch or through the offline bulk channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "importer/http_post.h"
#include "importer/model.h"

namespace nuvemo::importer {

class UploaderIface {
 public:
  virtual ~UploaderIface() = default;
  virtual base::Result<std::string> Upload(const base::Context& ctx, const std::string& token,
                                           const Conversation& conv) = 0;
  virtual base::Result<std::string> UploadAsync(const base::Context& ctx, const std::string& token,
                                                const Conversation& conv) = 0;
};

// A 429 answer with Retry-After pauses every upload sharing this uploader for that delay,
// then its batch is sent again, at most kMaxRateLimitRetries times.
inline constexpr int kMaxRateLimitRetries = 3;

class Uploader : public UploaderIface {
 public:
  Uploader(std::string baseURL, std::shared_ptr<HttpClient> hc);
  // Request body bytes sent so far, counted as each answer arrives; safe from any thread.
  uint64_t bytesSent() const { return sent_.load(); }
  base::Result<std::string> Upload(const base::Context& ctx, const std::string& token,
                                   const Conversation& conv) override;
  base::Result<std::string> UploadAsync(const base::Context& ctx, const std::string& token,
                                        const Conversation& conv) override;
  void setMaxBatchBytes(int n) { maxBatchBytes_ = n; }

 private:
  base::Result<std::string> upload(const base::Context& ctx, const std::string& token, const Conversation& conv,
                                   bool offline);
  base::Result<std::string> postBatch(const base::Context& ctx, const std::string& token, const std::string& body);

  // Waits until no pause is in force; false when the context ended first.
  bool waitOutPause(const base::Context& ctx);
  void pauseFor(std::chrono::seconds d);

  std::string baseURL_;
  std::shared_ptr<HttpClient> hc_;
  int maxBatchBytes_;
  std::atomic<uint64_t> sent_{0};
  std::mutex pauseMu_;
  std::chrono::steady_clock::time_point pausedUntil_{};
};

std::unique_ptr<Uploader> NewUploader(std::string baseURL, std::shared_ptr<HttpClient> hc = nullptr);

}  // namespace nuvemo::importer
