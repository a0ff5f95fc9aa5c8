#pragma once
// A small HTTP client for the uploader, safe to share between threads: each transfer
// takes an idle connection handle (or a new one) and gives it back, so the batches and
// sessions of an import reuse their connections. Transfers stop within a tenth of a
// second once the context ends.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::importer {

struct HttpReply {
  int status = 0;
  std::string body;        // at most the first maxBody bytes
  std::string retryAfter;  // the Retry-After header, empty when absent
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  base::Result<HttpReply> Post(const base::Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                               const std::string& body, size_t maxBody);

 private:
  struct Handles;
  std::unique_ptr<Handles> take();
  void giveBack(std::unique_ptr<Handles> h);
  std::vector<std::unique_ptr<Handles>> idle_;
  std::mutex mu_;
};

}  // namespace nuvemo::importer
