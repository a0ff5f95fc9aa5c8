#pragma once
// A client for Codex's app-server: line-delimited JSON-RPC over a child's standard input
// and output. One reader thread per connection hands each response to the request
// waiting for its id; everything without an id (notifications, log lines) is ignored.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "codec/value.h"
#include "sys/child.h"

namespace nuvemo::plugin {

// Longest wait for one response; the child's exit wait (and output grace) at close.
// Replaceable so tests can exercise the bounds quickly.
extern std::chrono::milliseconds codexAppServerRequestTimeout;
extern std::chrono::milliseconds codexAppServerCloseTimeout;

class codexAppServerClient {
 public:
  virtual ~codexAppServerClient() = default;
  virtual base::Status Close() = 0;
  virtual base::Status Notify(const std::string& method, const codec::Value& params) = 0;
  // The response's `result` (null when absent).
  virtual base::Result<codec::Value> Request(const base::Context& ctx, const std::string& method,
                                             const codec::Value& params) = 0;
};

class codexStderrProvider {
 public:
  virtual ~codexStderrProvider() = default;
  // The child's standard error condensed for a hint.
  virtual std::string Stderr() const = 0;
};

struct codexRPCError {
  std::string Message;
};

// One incoming line as far as the client reads it.
struct codexRPCLine {
  std::optional<int64_t> ID;
  codec::Value Result;
  std::optional<codexRPCError> Error;
};
// Decodes a line; nullopt when it is not a JSON object of the expected member types.
std::optional<codexRPCLine> decodeCodexRPCLine(std::string_view line);

struct codexRPCResult {
  codexRPCLine line;
  base::Error err;  // set when the connection failed instead
};

class codexRPCClient : public codexAppServerClient {
 public:
  // Takes ownership of both descriptors and starts the reader.
  codexRPCClient(int stdinFd, int stdoutFd);
  ~codexRPCClient() override;
  codexRPCClient(const codexRPCClient&) = delete;
  codexRPCClient& operator=(const codexRPCClient&) = delete;

  // Closes the child's input the first time; later calls succeed without doing anything.
  base::Status Close() override;
  base::Status Notify(const std::string& method, const codec::Value& params) override;
  base::Result<codec::Value> Request(const base::Context& ctx, const std::string& method,
                                     const codec::Value& params) override;

  // Gives the reader up to `grace` to reach the end of the output, then stops it.
  void stopReader(std::chrono::milliseconds grace);

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<codexRPCResult> result;
    void put(codexRPCResult r);
  };

  void readLoop();
  void deliver(codexRPCLine line);
  void failAllPending(const base::Error& err);
  void unregister(int64_t id);
  base::Status writeLine(const codec::Value& v);

  int stdoutFd_;
  int stopPipe_[2] = {-1, -1};
  std::mutex writeMu_;
  int stdinFd_;  // guarded by writeMu_; -1 once closed
  std::atomic<int64_t> nextID_{0};
  std::mutex pendingMu_;
  std::map<int64_t, std::shared_ptr<Slot>> pending_;
  bool closed_ = false;
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool readerDone_ = false;
  std::thread reader_;
};

std::unique_ptr<codexRPCClient> newCodexRPCClient(int stdinFd, int stdoutFd);

// `codex app-server --stdio` with its RPC client, its standard error kept in memory, and
// a close that kills the child when it does not exit within codexAppServerCloseTimeout.
class codexAppServerProcess : public codexAppServerClient, public codexStderrProvider {
 public:
  ~codexAppServerProcess() override;
  base::Status Close() override;
  base::Status Notify(const std::string& method, const codec::Value& params) override;
  base::Result<codec::Value> Request(const base::Context& ctx, const std::string& method,
                                     const codec::Value& params) override;
  std::string Stderr() const override;

 private:
  friend base::Result<std::unique_ptr<codexAppServerClient>> spawnCodexAppServer(const base::Context& ctx,
                                                                                 const std::string& executable);
  codexAppServerProcess(const base::Context& ctx, sys::Child child);
  void watch();
  void reap();

  base::Context ctx_;
  std::unique_ptr<codexRPCClient> client_;
  mutable std::mutex mu_;  // guards everything below
  sys::Child child_;
  bool stderrDone_ = false;
  std::string stderr_;
  std::condition_variable stderrCv_;
  int stderrFd_;
  int stopPipe_[2] = {-1, -1};
  std::thread watcher_;
};

base::Result<std::unique_ptr<codexAppServerClient>> spawnCodexAppServer(const base::Context& ctx,
                                                                        const std::string& executable);

using codexAppServerFactory = std::function<base::Result<std::unique_ptr<codexAppServerClient>>(
    const base::Context& ctx, const std::string& executable)>;
// spawnCodexAppServer; replaceable so the trust flow can run against any client.
extern codexAppServerFactory newCodexAppServerClientFn;

}  // namespace nuvemo::plugin
