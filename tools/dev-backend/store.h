#pragma once
// The dev backend's memory: account keys, agents with their current tokens, the
// conversations received, the request log and the injected faults.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace devbackend {

using nuvemo::codec::Value;

struct Fault {
  std::string path;                 // exact request path, or "*" for every API path
  int status = 0;                   // HTTP status to answer with instead of the route
  std::string retryAfter;           // Retry-After header value
  int64_t errnum = 0;               // envelope "status" of an error answer
  std::string error;                // envelope "error"
  std::string requestId;            // envelope "requestId"
  int delayMs = 0;                  // wait before answering
  int64_t bodyBytes = 0;            // pad the normal answer to exactly this many bytes
  std::optional<std::string> body;  // raw body sent as is
  std::string contentType;
  bool html = false;         // an HTML error page as the body
  std::string memoryStatus;  // result.status of agent-memory answers
  int times = 0;             // how many requests it applies to; 0 = all
  int every = 0;             // applies to every Nth matching request only (1st, N+1th, ...); 0 = each
  int seen = 0;              // matching requests so far, for `every`

  bool shortCircuits() const { return status != 0 || errnum != 0 || body.has_value() || html; }
};

nuvemo::base::Result<Fault> parseFault(const Value& v);

// Message contents kept in all; past this the server still acknowledges and counts every
// batch, so a long benchmark import neither grows the server without bound nor pays for
// fresh memory on every request.
inline constexpr size_t kDefaultMaxStoredBytes = 64 << 20;

struct Agent {
  std::string id, account, platform, name, clientVersion, fingerprint;
  std::string token, tokenPrefix, sourceId, connectionStatus, createdAt, lastActiveAt;
  int registrations = 0;
  Value toListValue() const;
};

struct Conversation {
  std::string agentId;
  // The bodies of the stored batches as sent; their messages are read back when asked for,
  // so a long import costs the backend a copy of its bytes, not a tree of them.
  std::vector<std::string> batches;
  int unstoredBatches = 0;  // acknowledged after the store was full, contents not kept
  Value messages() const;
  int syncBatches = 0, offlineBatches = 0, flushes = 0, duplicates = 0;
  std::set<std::string> seenBatches;
};

class Store {
 public:
  Store(std::set<std::string> apiKeys, size_t maxStoredBytes = kDefaultMaxStoredBytes)
      : keys_(std::move(apiKeys)), maxStoredBytes_(maxStoredBytes) {}

  bool validKey(const std::string& key) const { return keys_.contains(key); }
  // `parsed` is the body as JSON, or null when it is not JSON (then the raw text is kept).
  void logRequest(const std::string& method, const std::string& path, const Value* parsed, const std::string& raw);

  std::vector<Agent> list(const std::string& account, const std::string& platform, const std::string& fingerprint);
  Agent registerAgent(const std::string& account, const Value& req);
  bool disconnect(const std::string& account, const std::string& agentId);
  // The agent whose current token this is, if any.
  std::optional<Agent> agentByToken(const std::string& token);
  // Stores one agent-memory batch; returns the status to answer with.
  // `raw` is the request body as sent, `req` the same parsed.
  std::string addMemory(const Agent& agent, const Value& req, std::string_view raw, const std::string& forcedStatus);

  // The agent's stored messages that share a word of three or more letters with the
  // query, newest first, as the search result {items, agentMemory}.
  Value search(const Agent& agent, const std::string& query, size_t topK);

  void setFaults(std::vector<Fault> faults);
  // The fault applying to this path (counting its use), if any.
  std::optional<Fault> takeFault(const std::string& path);

  Value state();
  std::string nextRequestId();

 private:
  std::mutex mu_;
  std::set<std::string> keys_;
  size_t maxStoredBytes_;
  size_t storedBytes_ = 0;  // of the batches kept
  bool storeFull_ = false;
  std::map<std::string, Agent> agents_;  // by id
  std::map<std::string, Conversation> conversations_;
  std::vector<Value> requests_;
  std::vector<Fault> faults_;
  uint64_t seq_ = 0;
};

std::string nowRFC3339();
std::string randomHex(size_t bytes);
std::string maskSecret(const std::string& s);

}  // namespace devbackend
