#include "backend/transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/envelope.h"
#include "backend/wire_policy.h"
#include "base/duration.h"
#include "base/strings.h"

namespace nuvemo::backend {

namespace {

constexpr size_t kMaxIdleHandles = 16;
constexpr long kMaxIdleConnections = 50;
constexpr int kPollMs = 25;  // bounds how late a cancellation is noticed

// One transfer in the multi handle: its handle, what to check on every turn, and how it
// ended.
struct Job {
  CURL* easy = nullptr;
  // Asked by the driving caller on every turn; CURLE_OK lets the transfer go on.
  std::function<CURLcode()> check;
  bool done = false;
  bool aborted = false;  // stopped by `check`, not finished by libcurl
  CURLcode result = CURLE_OK;
  char* errbuf = nullptr;        // CURL_ERROR_SIZE bytes of the caller's, for the driver's reason
  std::condition_variable wake;  // its caller waits here, woken alone
};

// Process-wide libcurl state: global init, a share object for DNS answers and TLS
// sessions, idle easy handles, and one multi handle. All transfers go through that multi
// handle, so its connection cache serves every thread: keep-alive connections are reused
// by whichever request comes next, and requests to a host that speaks HTTP/2 share one
// connection as streams (libcurl multiplexes only within one multi handle). A caller
// drives it while it waits, so a request costs no hand-off to another thread.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = new Pool();  // never destroyed: requests may run during exit
    return *pool;
  }

  CURL* take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* e = idle_.back();
        idle_.pop_back();
        curl_easy_reset(e);
        return e;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* e) {
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(e);
        return;
      }
    }
    curl_easy_cleanup(e);
  }

  CURLSH* share() const { return share_; }

  // Runs the transfer to its end and returns once its handle is out of the multi handle
  // again. The multi handle is driven by one waiting caller at a time: a lone request
  // drives its own transfer on its own thread, and when the driver's transfer ends, a
  // caller still waiting takes over the ones in flight.
  void run(Job& job) {
    std::unique_lock lock(jobsMu_);
    incoming_.push_back(&job);
    // Once, so the driver takes the transfer at once; waking it again on every notice
    // would cost it a turn per waiting caller each time a transfer ends.
    if (driving_) curl_multi_wakeup(multi_);
    while (!job.done) {
      if (!driving_) {
        driving_ = true;
        lock.unlock();
        driveUntil(job);
        lock.lock();
        driving_ = false;
        handOver();
      } else {
        waiting_.push_back(&job);
        job.wake.wait(lock, [&] { return job.done || !driving_; });
        std::erase(waiting_, &job);
      }
    }
  }

 private:
  Pool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data) % kLocks].unlock();
  }

  // Wakes one caller whose transfer still runs, to drive next; every caller with such a
  // transfer is either driving or waiting. Called with `jobsMu_` held.
  void handOver() {
    for (Job* j : waiting_) {
      if (!j->done) {
        j->wake.notify_one();
        return;
      }
    }
  }

  void finish(Job* job, bool aborted, CURLcode result) {
    // Removing an unfinished transfer closes its connection instead of reusing it.
    curl_multi_remove_handle(multi_, job->easy);
    std::lock_guard lock(jobsMu_);
    job->aborted = aborted;
    job->result = result;
    job->done = true;
    job->wake.notify_one();
  }

  // Only the caller that set `driving_` runs this, so `active_` needs no lock.
  void driveUntil(const Job& mine) {
    for (;;) {
      turn();
      {
        std::lock_guard lock(jobsMu_);
        if (mine.done) return;
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
  }

  void turn() {
    {
      std::lock_guard lock(jobsMu_);
      for (Job* job : incoming_) {
        if (CURLMcode mc = curl_multi_add_handle(multi_, job->easy); mc != CURLM_OK) {
          job->result = CURLE_FAILED_INIT;
          job->done = true;
          job->wake.notify_one();
          continue;
        }
        active_[job->easy] = job;
      }
      incoming_.clear();
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      Job* job = it->second;
      active_.erase(it);
      finish(job, false, msg->data.result);
    }
    // A broken multi handle moves nothing more: end the transfers now with its reason
    // rather than let each wait for its stall limit.
    if (mc != CURLM_OK) {
      for (auto& entry : active_) {
        Job* job = entry.second;
        std::snprintf(job->errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
        finish(job, false, CURLE_FAILED_INIT);
      }
      active_.clear();
    }
    for (auto it = active_.begin(); it != active_.end();) {
      CURLcode why = it->second->check();
      if (why == CURLE_OK) {
        ++it;
        continue;
      }
      Job* job = it->second;
      it = active_.erase(it);
      finish(job, true, why);
    }
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> locks_;
  CURLSH* share_ = nullptr;
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<CURL*> idle_;
  std::mutex jobsMu_;
  std::vector<Job*> incoming_;
  std::vector<Job*> waiting_;  // jobs whose callers wait while another drives
  bool driving_ = false;
  std::map<CURL*, Job*> active_;
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  size_t maxBody = 0;
  HTTPResponse resp;
  bool headDone = false;
  bool headStarted = false;
  size_t uploadSize = 0;
  std::optional<Clock::time_point> sentAt;
  curl_off_t moved = 0;  // bytes up and down so far
  Clock::time_point lastMove = Clock::now();

  static int onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (dlnow + ulnow != t->moved) {
      t->moved = dlnow + ulnow;
      t->lastMove = Clock::now();
    }
    if (!t->sentAt && static_cast<size_t>(ulnow) >= t->uploadSize) t->sentAt = Clock::now();
    return 0;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastMove = Clock::now();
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
    t->lastMove = Clock::now();
    std::string_view line(data, size * n);
    std::string_view trimmed = base::trimSpace(line);
    t->headStarted = true;
    if (base::startsWith(line, "HTTP/")) {
      // A new response head (after 1xx) replaces what came before.
      t->headDone = false;
      t->resp.retryAfter.clear();
      t->resp.contentType.clear();
      auto parts = base::fields(trimmed);
      t->resp.status = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
    } else if (trimmed.empty()) {
      t->headDone = t->resp.status >= 200;
    } else if (auto value = retryAfterHeaderValue(trimmed)) {
      t->resp.retryAfter = std::move(*value);
    } else if (trimmed.size() > 13 && base::toLower(trimmed.substr(0, 13)) == "content-type:") {
      t->resp.contentType = std::string(base::trimSpace(trimmed.substr(13)));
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

CURLcode onSSLContext(CURL*, void* sslCtx, void*) {
  addEnvironmentCAs(sslCtx);
  return CURLE_OK;
}

// Trust the private authorities the environment names as well as the system store.
void configureTLS(CURL* e) {
  if (!environmentNamesCAs()) return;
  if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onSSLContext) == CURLE_OK) return;
  // A TLS library without context access: the named authorities replace the default ones.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
}

// One request line: the method, URL and body of this hop of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  bool withBody = false;
};

void configure(CURL* e, const HTTPRequest& req, const Hop& hop, Transfer& t, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, Pool::get().share());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by perform, which checks where each one points.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // A new request to a host whose connection may multiplex waits to learn whether it
  // does, instead of opening a connection of its own.
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  configureTLS(e);
  std::string noProxy = noProxyList();
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());  // copied by libcurl
  curl_easy_setopt(e, CURLOPT_USERAGENT, req.userAgent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (hop.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.withBody ? req.body.data() : "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.withBody ? req.body.size() : 0));
    if (hop.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct HopResult {
  std::expected<HTTPResponse, TransportFailure> outcome;
  std::string location;  // where a redirect answer points, resolved against the hop's URL
};

HopResult exchange(const base::Context& ctx, const HTTPRequest& req, const Hop& hop, size_t maxBody,
                   std::optional<Clock::time_point> deadline) {
  Pool& pool = Pool::get();
  CURL* easy = pool.take();
  Transfer t;
  t.maxBody = maxBody;
  t.uploadSize = hop.withBody ? req.body.size() : 0;
  curl_slist* headers = nullptr;
  for (const auto& line : req.headers) {
    if (!hop.withBody && base::startsWith(base::toLower(line), "content-type:")) continue;
    headers = curl_slist_append(headers, line.c_str());
  }
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  configure(easy, req, hop, t, headers, errbuf.data());
  const std::chrono::milliseconds stall = stallLimit();

  bool contextEnded = false;
  bool limitExpired = false;
  bool stalled = false;
  Job job;
  job.easy = easy;
  job.errbuf = errbuf.data();
  // Runs on the driving caller's thread, as do the transfer's callbacks that move `t`.
  job.check = [&]() -> CURLcode {
    if (ctx.done()) {
      contextEnded = true;
      return CURLE_ABORTED_BY_CALLBACK;
    }
    auto now = Clock::now();
    if (deadline && now >= *deadline) {
      limitExpired = true;
      std::snprintf(errbuf.data(), errbuf.size(), "request limit of %s exceeded",
                    base::formatDuration(req.totalTimeout).c_str());
      return CURLE_OPERATION_TIMEDOUT;
    }
    if (req.headerTimeout.count() > 0 && !t.headStarted && t.sentAt && now - *t.sentAt > req.headerTimeout) {
      std::snprintf(errbuf.data(), errbuf.size(), "timeout awaiting response headers");
      return CURLE_OPERATION_TIMEDOUT;
    }
    if (now - t.lastMove > stall) {
      stalled = true;
      std::snprintf(errbuf.data(), errbuf.size(), "transfer stalled: no byte moved for %s",
                    base::formatDuration(stall).c_str());
      return CURLE_OPERATION_TIMEDOUT;
    }
    return CURLE_OK;
  };
  pool.run(job);
  const bool finished = !job.aborted;
  const CURLcode result = job.result;
  HopResult out;
  if (finished && result == CURLE_OK && isRedirect(t.resp.status)) {
    char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      out.location = target;
    }
  }
  curl_slist_free_all(headers);
  pool.give(easy);

  if (contextEnded) {
    TransportFailure f{ctx.err(), false, t.headDone, true};
    f.sent = t.sentAt.has_value();
    out.outcome = std::unexpected(std::move(f));
    return out;
  }
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.resp.overflow)) {
    out.outcome = std::move(t.resp);
    return out;
  }
  std::string detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(curl_easy_strerror(result));
  TransportFailure f;
  // Only the overall limit counts as a deadline; a silent server is a network failure.
  f.timedOut = limitExpired;
  f.stalled = stalled;
  f.sent = t.sentAt.has_value();
  f.duringBody = t.headDone;
  f.err = f.duringBody ? base::Error(detail)
                       : base::Error(fmt::format("{} {}: {}", methodTitle(hop.method), base::goQuote(hop.url), detail));
  out.outcome = std::unexpected(std::move(f));
  return out;
}

TransportFailure refused(TransportFailure::Refusal why, const Hop& hop, const std::string& text, int status = 0) {
  TransportFailure f;
  f.refusal = why;
  f.status = status;
  f.err = base::Error(fmt::format("{} {}: {}", methodTitle(hop.method), base::goQuote(hop.url), text));
  return f;
}

}  // namespace

std::expected<HTTPResponse, TransportFailure> perform(const base::Context& ctx, const HTTPRequest& req,
                                                      size_t maxBody) {
  Hop hop{req.method, req.url, req.hasBody || !req.body.empty()};
  if (auto why = plainHTTPRefusal(hop.url))
    return std::unexpected(refused(TransportFailure::Refusal::PlainHTTP, hop, *why));
  if (ctx.done()) return std::unexpected(TransportFailure{ctx.err(), false, false, true});
  std::optional<Clock::time_point> deadline;
  if (req.totalTimeout.count() > 0) deadline = Clock::now() + req.totalTimeout;
  for (int redirects = 0;; ++redirects) {
    HopResult r = exchange(ctx, req, hop, maxBody, deadline);
    if (!r.outcome || r.location.empty()) return std::move(r.outcome);
    int status = r.outcome->status;
    std::string target = base::goQuote(r.location);
    if (auto why = redirectRefusal(hop.url, r.location)) {
      return std::unexpected(refused(TransportFailure::Refusal::Redirect, hop,
                                     fmt::format("redirect to {} not followed ({})", target, *why), status));
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected(refused(TransportFailure::Refusal::Redirect, hop,
                                     fmt::format("stopped after {} redirects", kMaxRedirects), status));
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without body.
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.withBody = false;
    }
    hop.url = std::move(r.location);
  }
}

}  // namespace nuvemo::backend
