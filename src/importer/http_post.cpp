#include "importer/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "backend/envelope.h"

namespace nuvemo::importer {

namespace {

struct Sink {
  std::string body;
  size_t max = 0;
  std::string retryAfter;
  static size_t write(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    size_t len = size * n;
    if (s->body.size() < s->max) s->body.append(data, std::min(len, s->max - s->body.size()));
    return len;
  }
  static size_t header(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) s->retryAfter.clear();  // a new response's headers
    if (auto value = backend::retryAfterHeaderValue(line)) s->retryAfter = std::move(*value);
    return size * n;
  }
};

void globalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

struct HttpClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handles() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
};

HttpClient::HttpClient() { globalInit(); }

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handles> HttpClient::take() {
  std::lock_guard lk(mu_);
  if (idle_.empty()) return std::make_unique<Handles>();
  auto h = std::move(idle_.back());
  idle_.pop_back();
  return h;
}

void HttpClient::giveBack(std::unique_ptr<Handles> h) {
  std::lock_guard lk(mu_);
  idle_.push_back(std::move(h));
}

base::Result<HttpReply> HttpClient::Post(const base::Context& ctx, const std::string& url,
                                         const std::vector<std::string>& headers, const std::string& body,
                                         size_t maxBody) {
  const std::string prefix = "Post \"" + url + "\": ";
  if (ctx.done()) return base::fail(base::Error::withCause(prefix + ctx.err().text(), ctx.err()));
  std::unique_ptr<Handles> handles = take();
  if (handles->multi == nullptr || handles->easy == nullptr) return base::fail(prefix + "cannot initialise the HTTP client");
  struct Return {
    HttpClient* c;
    std::unique_ptr<Handles>& h;
    ~Return() { c->giveBack(std::move(h)); }
  } giveBackAtEnd{this, handles};
  CURLM* multi = handles->multi;
  CURL* e = handles->easy;
  curl_easy_reset(e);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{{}, maxBody, {}};
  curl_slist* hdrs = nullptr;
  for (const auto& h : headers) hdrs = curl_slist_append(hdrs, h.c_str());
  // No "Expect: 100-continue" round trip before large batches.
  hdrs = curl_slist_append(hdrs, "Expect:");
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Sink::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Sink::header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  curl_multi_add_handle(multi, e);
  base::Error stopped;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (ctx.done()) {
      stopped = ctx.err();
      break;
    }
    int waitMs = 100;
    if (auto dl = ctx.deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - base::Context::Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, 100));
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      rc = msg->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi, e);
  curl_slist_free_all(hdrs);

  if (stopped) return base::fail(base::Error::withCause(prefix + stopped.text(), stopped));
  if (!finished) return base::fail(prefix + "transfer did not complete");
  if (rc != CURLE_OK) return base::fail(prefix + (errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc)));
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return HttpReply{static_cast<int>(code), std::move(sink.body), std::move(sink.retryAfter)};
}

}  // namespace nuvemo::importer
