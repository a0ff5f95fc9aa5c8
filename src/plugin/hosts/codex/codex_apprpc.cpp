/*
 * Sends JSON-RPC requests as lines to a child's input and pairs the answers with their callers by
 * id. Request registers a slot in pending_, writes its line and sleeps on the slot; the reader
 * thread decodes the child's output and fills the slot with the matching id. When the output ends,
 * the reader fails the slots still waiting and sets closed_, so later requests are refused at
 * once. Writing, the pending map and the slots have separate mutexes, so a write stuck on a full
 * pipe does not hold up the delivery of responses.
 */
#include "plugin/hosts/codex/codex_apprpc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/strings.h"
#include "codec/json.h"
#include "sys/pipe_io.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using namespace std::chrono_literals;

std::chrono::milliseconds codexAppServerRequestTimeout = 10s;
std::chrono::milliseconds codexAppServerCloseTimeout = 1s;

using sys::closeFd;

namespace {

constexpr size_t kMaxLine = 1024 * 1024;

// The client numbers its requests with int64, so a string, a fraction or an unsigned value above
// the int64 maximum cannot be one of its ids. The nullopt makes decodeCodexRPCLine reject the
// whole line.
std::optional<int64_t> idOf(const Value& v) {
  if (v.kind() == Value::Kind::Int) return v.asInt();
  if (v.kind() == Value::Kind::Uint && v.asUint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v.asUint());
  }
  return std::nullopt;
}

}  // namespace

std::optional<codexRPCLine> decodeCodexRPCLine(std::string_view text) {
  auto doc = codec::parseJSON(text);
  if (!doc) return std::nullopt;
  codexRPCLine line;
  // A bare `null` decodes to a line without an ID, which the reader drops just like a
  // notification.
  if (doc->isNull()) return line;
  if (!doc->isObject()) return std::nullopt;
  if (const Value* id = doc->find("id"); id != nullptr && !id->isNull()) {
    line.ID = idOf(*id);
    if (!line.ID) return std::nullopt;
  }
  if (const Value* r = doc->find("result"); r != nullptr) line.Result = *r;
  // An explicit `"error": null` counts as no error, so a response that carries both members still
  // succeeds.
  if (const Value* e = doc->find("error"); e != nullptr && !e->isNull()) {
    if (!e->isObject()) return std::nullopt;
    codexRPCError err;
    if (const Value* m = e->find("message"); m != nullptr && !m->isNull()) {
      if (!m->isString()) return std::nullopt;
      err.Message = m->asString();
    }
    line.Error = std::move(err);
  }
  return line;
}

// The result is stored under the mutex the waiter holds while testing it, so the wake-up cannot
// fall between that test and the wait.
void codexRPCClient::Slot::put(codexRPCResult r) {
  {
    std::lock_guard lock(mu);
    result = std::move(r);
  }
  cv.notify_all();
}

codexRPCClient::codexRPCClient(int stdinFd, int stdoutFd) : stdoutFd_(stdoutFd), stdinFd_(stdinFd) {
  if (stdinFd_ >= 0) ::fcntl(stdinFd_, F_SETFL, ::fcntl(stdinFd_, F_GETFL) | O_NONBLOCK);
  if (sys::cloexecPipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  // Started last, because readLoop polls the stop pipe from its first pass.
  reader_ = std::thread([this] { readLoop(); });
}

// The reader is joined before the descriptors close, since it polls them until it returns. With a
// grace of 0 ms stopReader only looks at the flag, and wakes a running reader straight away.
codexRPCClient::~codexRPCClient() {
  (void)Close();
  stopReader(0ms);
  if (reader_.joinable()) reader_.join();
  closeFd(stdoutFd_);
  closeFd(stopPipe_[0]);
  closeFd(stopPipe_[1]);
}

std::unique_ptr<codexRPCClient> newCodexRPCClient(int stdinFd, int stdoutFd) {
  return std::make_unique<codexRPCClient>(stdinFd, stdoutFd);
}

// Asks the reader to stop but does not join it. The byte stays unread in the pipe, so poll reports
// it whenever the reader gets there, even if it is busy delivering at the time.
void codexRPCClient::stopReader(std::chrono::milliseconds grace) {
  std::unique_lock lock(doneMu_);
  if (doneCv_.wait_for(lock, grace, [this] { return readerDone_; })) return;
  lock.unlock();
  if (stopPipe_[1] >= 0) {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
  }
}

void codexRPCClient::readLoop() {
  std::string buf;
  Error end;
  char chunk[65536];
  for (;;) {
    // Hand over every complete line before reading more. A line that does not fit the
    // buffer ends the connection, however the reads happened to split it.
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos && nl < kMaxLine) {
      std::string_view line = base::trimSpace(std::string_view(buf).substr(0, nl));
      if (!line.empty()) {
        if (auto decoded = decodeCodexRPCLine(line); decoded && decoded->ID) deliver(std::move(*decoded));
      }
      buf.erase(0, nl + 1);
    }
    // nl still holds the last search result. Without a newline it is npos and the buffer size
    // decides; with one it is the line's length. A line of 1048575 bytes passes, one of 1048576
    // ends the connection.
    if (std::min(nl, buf.size()) >= kMaxLine) {
      end = Error("bufio.Scanner: token too long");
      break;
    }
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int pr = ::poll(fds, stopPipe_[0] >= 0 ? 2 : 1, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      end = Error::wrap("poll", base::errnoError(errno));
      break;
    }
    // Looked at before the output, so a stop request wins even while the child keeps writing.
    if (fds[1].revents != 0) {
      end = Error("read |0: file already closed");
      break;
    }
    ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      end = Error::wrap("read |0", base::errnoError(errno));
      break;
    }
    if (n == 0) {
      // A last line that the child did not end with a newline is still delivered.
      std::string_view last = base::trimSpace(buf);
      if (!last.empty()) {
        if (auto decoded = decodeCodexRPCLine(last); decoded && decoded->ID) deliver(std::move(*decoded));
      }
      end = Error("EOF");
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
  }
  // Waiters are failed before readerDone_ is set, so whoever sees the flag knows that no request
  // is left hanging.
  failAllPending(Error::wrap("codex app-server stdout closed", end));
  {
    std::lock_guard lock(doneMu_);
    readerDone_ = true;
  }
  doneCv_.notify_all();
}

// Taking the slot out of the map means a second response with the same id finds nothing. An id
// that nobody waits for, such as that of a timed-out request, is dropped.
void codexRPCClient::deliver(codexRPCLine line) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(pendingMu_);
    auto it = pending_.find(*line.ID);
    if (it == pending_.end()) return;
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->put(codexRPCResult{std::move(line), {}});
}

// closed_ changes under the same lock as the swap. A concurrent Request is therefore either in
// `taken` and gets the error, or sees closed_ and never registers.
void codexRPCClient::failAllPending(const Error& err) {
  std::map<int64_t, std::shared_ptr<Slot>> taken;
  {
    std::lock_guard lock(pendingMu_);
    taken.swap(pending_);
    closed_ = true;
  }
  for (auto& [id, slot] : taken) slot->put(codexRPCResult{{}, err});
}

void codexRPCClient::unregister(int64_t id) {
  std::lock_guard lock(pendingMu_);
  pending_.erase(id);
}

// writeMu_ is held for the whole line, so lines from different threads cannot mix even when a
// write is split.
base::Status codexRPCClient::writeLine(const Value& v) {
  std::string line = codec::writeJSON(v) + "\n";
  std::lock_guard lock(writeMu_);
  if (stdinFd_ < 0) return base::fail("write |1: file already closed");
  // The descriptor is non-blocking: a child that stops reading its input cannot hold
  // this thread (and writeMu_) past the request timeout.
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerRequestTimeout;
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = sys::writeNoSigpipe(stdinFd_, line.data() + off, line.size() - off);
    if (w >= 0) {
      off += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return base::fail(Error::wrap("write |1", base::errnoError(errno)));
    // Checked only when the pipe is full. The bytes already sent stay counted in `off`, so the
    // next attempt continues in mid-line.
    if (std::chrono::steady_clock::now() >= deadline) return base::fail("write |1: i/o timeout");
    pollfd pfd{stdinFd_, POLLOUT, 0};
    ::poll(&pfd, 1, 50);
  }
  return {};
}

base::Result<Value> codexRPCClient::Request(const base::Context& ctx, const std::string& method, const Value& params) {
  const int64_t id = ++nextID_;
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(pendingMu_);
    if (closed_) return base::fail("codex app-server connection is closed");
    // Registered before the write, because the response can arrive before writeLine returns.
    pending_[id] = slot;
  }
  Value req = Value::object();
  req["id"] = static_cast<long long>(id);
  req["method"] = method;
  req["params"] = params;
  if (auto st = writeLine(req); !st) {
    unregister(id);
    return base::fail(Error::wrap("write " + method + " request", st.error()));
  }

  // This limit starts after the write, which has one of its own: at 10 s each, a call can take
  // about 20 s, plus any wait for writeMu_.
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerRequestTimeout;
  std::unique_lock lock(slot->mu);
  while (!slot->result) {
    // The context has no wake-up of its own, so look at it at least every 50 ms.
    auto now = std::chrono::steady_clock::now();
    if (ctx.done()) {
      lock.unlock();
      unregister(id);
      return base::fail(ctx.err());
    }
    if (now >= deadline) {
      lock.unlock();
      unregister(id);
      return base::fail("codex app-server request timed out: " + method);
    }
    slot->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, 50ms));
  }
  codexRPCResult r = std::move(*slot->result);
  // A connection that ended because the context did (the child is killed with it) reports
  // the context's error, not the broken pipe it caused.
  if (r.err && ctx.done()) return base::fail(ctx.err());
  if (r.err) return base::fail(r.err);
  if (r.line.Error) return base::fail("codex app-server rejected " + method + ": " + r.line.Error->Message);
  return std::move(r.line.Result);
}

// Without an id there is no response to wait for; success means only that the whole line went into
// the pipe.
base::Status codexRPCClient::Notify(const std::string& method, const Value& params) {
  Value note = Value::object();
  note["method"] = method;
  note["params"] = params;
  if (auto st = writeLine(note); !st) return base::fail(Error::wrap("write " + method + " notification", st.error()));
  return {};
}

base::Status codexRPCClient::Close() {
  std::lock_guard lock(writeMu_);
  if (stdinFd_ < 0) return {};
  int rc = ::close(stdinFd_);
  // Marked closed even when close reports an error, so the number is never closed twice.
  stdinFd_ = -1;
  if (rc != 0 && errno != EINTR) return base::fail(Error::wrap("close |1", base::errnoError(errno)));
  return {};
}

}  // namespace nuvemo::plugin
