#include "backend/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "backend/envelope.h"
#include "base/strings.h"

namespace nuvemo::backend {

namespace {

constexpr size_t kMaxIdleHandles = 10;
constexpr int kPollMs = 25;  // bounds how late a cancellation is noticed

// A multi handle with its easy handle; the multi's connection cache keeps idle
// keep-alive connections between requests.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Process-wide libcurl state: global init, a share object for DNS and TLS sessions, and
// a stack of idle handles whose connections stay open for the next request.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = new Pool();  // never destroyed: requests may run during exit
    return *pool;
  }

  Handle take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Handle h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h.easy);
        return h;
      }
    }
    Handle h{curl_multi_init(), curl_easy_init()};
    // Ten pooled handles of five connections each: at most 50 idle in total, and
    // since a handle reuses its one connection per host, at most 10 per host.
    curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, 5L);
    return h;
  }

  void give(Handle h) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  CURLSH* share() const { return share_; }

 private:
  Pool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data) % kLocks].unlock();
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> locks_;
  CURLSH* share_ = nullptr;
  std::mutex mu_;
  std::vector<Handle> idle_;
};

struct Transfer {
  size_t maxBody = 0;
  HTTPResponse resp;
  bool headDone = false;
  bool headStarted = false;
  size_t uploadSize = 0;
  std::optional<std::chrono::steady_clock::time_point> sentAt;

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->sentAt && static_cast<size_t>(ulnow) >= t->uploadSize) t->sentAt = std::chrono::steady_clock::now();
    return 0;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    size_t room = t->maxBody + 1 - t->resp.body.size();
    t->resp.body.append(data, std::min(len, room));
    if (t->resp.body.size() > t->maxBody) {
      t->resp.overflow = true;
      return 0;  // stop reading: the answer is refused anyway
    }
    return len;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    std::string_view trimmed = base::trimSpace(line);
    t->headStarted = true;
    if (base::startsWith(line, "HTTP/")) {
      // A new response head (after 1xx or a redirect) replaces what came before.
      t->headDone = false;
      t->resp.retryAfter.clear();
      auto parts = base::fields(trimmed);
      t->resp.status = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
    } else if (trimmed.empty()) {
      t->headDone = t->resp.status >= 200;
    } else if (auto value = retryAfterHeaderValue(trimmed)) {
      t->resp.retryAfter = std::move(*value);
    }
    return size * n;
  }
};

// Loopback is never sent through a proxy, whatever the environment says.
std::string noProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      list = v;
      break;
    }
  }
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

std::string methodTitle(const std::string& m) {
  if (m.empty()) return m;
  return base::toUpper(m.substr(0, 1)) + base::toLower(m.substr(1));
}

void configure(CURL* e, const HTTPRequest& req, Transfer& t, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, Pool::get().share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  std::string noProxy = noProxyList();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());  // copied by libcurl
  curl_easy_setopt(e, CURLOPT_USERAGENT, req.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
}

}  // namespace

std::expected<HTTPResponse, TransportFailure> perform(const base::Context& ctx, const HTTPRequest& req, size_t maxBody) {
  Pool& pool = Pool::get();
  if (ctx.done()) return std::unexpected(TransportFailure{ctx.err(), false, false, true});

  Handle h = pool.take();
  Transfer t;
  t.maxBody = maxBody;
  t.uploadSize = req.body.size();
  curl_slist* headers = nullptr;
  for (const auto& line : req.headers) headers = curl_slist_append(headers, line.c_str());
  // libcurl would add "Expect: 100-continue" only for large bodies; keep its default.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  configure(h.easy, req, t, headers, errbuf.data());

  curl_multi_add_handle(h.multi, h.easy);
  bool contextEnded = false;
  bool headerTimedOut = false;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf.data(), errbuf.size(), "%s", curl_multi_strerror(mc));
      break;
    }
    if (ctx.done()) {
      contextEnded = true;
      break;
    }
    if (!t.headStarted && t.sentAt && std::chrono::steady_clock::now() - *t.sentAt > req.headerTimeout) {
      result = CURLE_OPERATION_TIMEDOUT;
      headerTimedOut = true;
      std::snprintf(errbuf.data(), errbuf.size(), "timeout awaiting response headers");
      break;
    }
    curl_multi_poll(h.multi, nullptr, 0, kPollMs, nullptr);
  }
  // Removing an unfinished transfer closes its connection instead of reusing it.
  curl_multi_remove_handle(h.multi, h.easy);
  curl_slist_free_all(headers);
  pool.give(h);

  if (contextEnded) return std::unexpected(TransportFailure{ctx.err(), false, t.headDone, true});
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.resp.overflow)) {
    return std::move(t.resp);
  }
  std::string detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(result));
  TransportFailure f;
  // Only the overall limit counts as a deadline; a silent server is a network failure.
  f.timedOut = result == CURLE_OPERATION_TIMEDOUT && !headerTimedOut;
  f.duringBody = t.headDone;
  f.err = f.duringBody ? base::Error(detail)
                       : base::Error(fmt::format("{} {}: {}", methodTitle(req.method), base::goQuote(req.url), detail));
  return std::unexpected(std::move(f));
}

}  // namespace nuvemo::backend
