#pragma once
// Sends one conversation to the agent-memory endpoint in byte-bounded batches, either
// synchronously with a flush on the last batch or through the offline bulk channel.
#include <memory>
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

class Uploader : public UploaderIface {
 public:
  Uploader(std::string baseURL, std::shared_ptr<HttpClient> hc);
  base::Result<std::string> Upload(const base::Context& ctx, const std::string& token,
                                   const Conversation& conv) override;
  base::Result<std::string> UploadAsync(const base::Context& ctx, const std::string& token,
                                        const Conversation& conv) override;
  void setMaxBatchBytes(int n) { maxBatchBytes_ = n; }

 private:
  struct Request;
  base::Result<std::string> upload(const base::Context& ctx, const std::string& token, const Conversation& conv,
                                   bool offline);
  base::Result<std::string> postBatch(const base::Context& ctx, const std::string& token, const Request& req);

  std::string baseURL_;
  std::shared_ptr<HttpClient> hc_;
  int maxBatchBytes_;
};

std::unique_ptr<Uploader> NewUploader(std::string baseURL, std::shared_ptr<HttpClient> hc = nullptr);

}  // namespace nuvemo::importer
