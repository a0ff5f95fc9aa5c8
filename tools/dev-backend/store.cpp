#include "store.h"

#include <cctype>

#include <fmt/format.h>

#include <ctime>
#include <random>

#include "codec/json.h"

namespace devbackend {

namespace {
constexpr size_t kMaxLoggedRequests = 10000;
constexpr size_t kMaxLoggedBodyBytes = 8 << 10;

std::string str(const Value& obj, const char* key) { return obj.getString(key); }

int64_t integer(const Value& obj, const char* key) {
  const Value* v = obj.find(key);
  if (v == nullptr) return 0;
  if (v->kind() == Value::Kind::Int) return v->asInt();
  if (v->kind() == Value::Kind::Uint) return static_cast<int64_t>(v->asUint());
  if (v->kind() == Value::Kind::Double) return static_cast<int64_t>(v->asDouble());
  return 0;
}

bool boolean(const Value& obj, const char* key) {
  const Value* v = obj.find(key);
  return v != nullptr && v->isBool() && v->asBool();
}
}  // namespace

std::string nowRFC3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string randomHex(size_t bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rng() & 0xff));
  return out;
}

std::string maskSecret(const std::string& s) { return s.size() <= 8 ? s : s.substr(0, 8) + "_REDACTED"; }

nuvemo::base::Result<Fault> parseFault(const Value& v) {
  if (!v.isObject()) return nuvemo::base::fail("a fault must be a JSON object");
  Fault f;
  f.path = str(v, "path");
  if (f.path.empty()) return nuvemo::base::fail("a fault needs a \"path\"");
  f.status = static_cast<int>(integer(v, "status"));
  f.retryAfter = str(v, "retryAfter");
  f.errnum = integer(v, "errno");
  f.error = str(v, "error");
  f.requestId = str(v, "requestId");
  f.delayMs = static_cast<int>(integer(v, "delayMs"));
  f.bodyBytes = integer(v, "bodyBytes");
  if (const Value* b = v.find("body"); b != nullptr && b->isString()) f.body = b->asString();
  f.contentType = str(v, "contentType");
  f.html = boolean(v, "html");
  f.memoryStatus = str(v, "memoryStatus");
  f.times = static_cast<int>(integer(v, "times"));
  f.every = static_cast<int>(integer(v, "every"));
  if (f.every < 0) return nuvemo::base::fail("\"every\" must not be negative");
  return f;
}

Value Agent::toListValue() const {
  return nuvemo::codec::RecordBuilder()
      .add("ID", "id", id)
      .add("Platform", "platform", platform)
      .add("Name", "name", name)
      .opt("ClientVersion", "clientVersion", clientVersion)
      .add("MachineFingerprint", "machineFingerprint", fingerprint)
      .add("TokenPrefix", "tokenPrefix", tokenPrefix)
      .add("ConnectionStatus", "connectionStatus", connectionStatus)
      .opt("LastActiveAt", "lastActiveAt", lastActiveAt)
      .add("CreatedAt", "createdAt", createdAt);
}

void Store::logRequest(const std::string& method, const std::string& path, const Value* parsed,
                       const std::string& raw) {
  {
    std::lock_guard lock(mu_);
    if (requests_.size() >= kMaxLoggedRequests) return;
  }
  Value entry = Value::object();
  entry["method"] = method;
  entry["path"] = path;
  // Large bodies are message batches, kept whole under their conversation already.
  if (raw.size() <= kMaxLoggedBodyBytes) {
    entry["body"] = parsed != nullptr ? *parsed : Value(raw);
  } else {
    entry["bodyBytes"] = static_cast<int64_t>(raw.size());
  }
  entry["at"] = nowRFC3339();
  std::lock_guard lock(mu_);
  if (requests_.size() < kMaxLoggedRequests) requests_.push_back(std::move(entry));
}

std::vector<Agent> Store::list(const std::string& account, const std::string& platform,
                               const std::string& fingerprint) {
  std::lock_guard lock(mu_);
  std::vector<Agent> out;
  for (const auto& [id, a] : agents_) {
    if (a.account != account) continue;
    if (!platform.empty() && a.platform != platform) continue;
    if (!fingerprint.empty() && a.fingerprint != fingerprint) continue;
    out.push_back(a);
  }
  return out;
}

Agent Store::registerAgent(const std::string& account, const Value& req) {
  std::lock_guard lock(mu_);
  std::string platform = str(req, "platform");
  std::string fingerprint = str(req, "machineFingerprint");
  Agent* agent = nullptr;
  for (auto& [id, a] : agents_) {
    if (a.account == account && a.platform == platform && a.fingerprint == fingerprint) agent = &a;
  }
  if (agent == nullptr) {
    std::string id = "agt_" + randomHex(8);
    agent = &agents_[id];
    agent->id = id;
    agent->account = account;
    agent->platform = platform;
    agent->fingerprint = fingerprint;
    agent->sourceId = "src_" + randomHex(8);
    agent->createdAt = nowRFC3339();
  }
  agent->name = str(req, "name");
  agent->clientVersion = str(req, "clientVersion");
  agent->token = "nvt_" + randomHex(16);  // replaces, and so invalidates, the previous one
  agent->tokenPrefix = agent->token.substr(0, 8);
  agent->connectionStatus = "connected";
  agent->registrations++;
  return *agent;
}

bool Store::disconnect(const std::string& account, const std::string& agentId) {
  std::lock_guard lock(mu_);
  auto it = agents_.find(agentId);
  if (it == agents_.end() || it->second.account != account) return false;
  it->second.connectionStatus = "disconnected";
  it->second.token.clear();
  return true;
}

std::optional<Agent> Store::agentByToken(const std::string& token) {
  std::lock_guard lock(mu_);
  for (auto& [id, a] : agents_) {
    if (!a.token.empty() && a.token == token) {
      a.lastActiveAt = nowRFC3339();
      return a;
    }
  }
  return std::nullopt;
}

Value Conversation::messages() const {
  Value all = Value::array();
  for (const std::string& body : batches) {
    auto parsed = nuvemo::codec::parseJSON(body);
    const Value* list = parsed ? parsed->find("messages") : nullptr;
    if (list == nullptr || !list->isArray()) continue;
    for (const Value& m : list->asArray()) all.asArray().push_back(m);
  }
  return all;
}

std::string Store::addMemory(const Agent& agent, const Value& req, std::string_view raw,
                             const std::string& forcedStatus) {
  std::string convId = str(req, "conversationId");
  bool offline = boolean(req, "offline");
  bool flush = boolean(req, "flush");
  // Replays of a batch already stored (same conversation, position and content, so the
  // same body) are acknowledged without storing it twice.
  std::string batchKey = fmt::format("{}|{}|{:016x}|{}", offline ? integer(req, "offlineBatchIndex") : -1, flush,
                                     std::hash<std::string_view>{}(raw), raw.size());
  std::lock_guard lock(mu_);
  Conversation& conv = conversations_[convId];
  conv.agentId = agent.id;
  if (!conv.seenBatches.insert(batchKey).second) {
    conv.duplicates++;
  } else {
    // Once a batch does not fit, none after it is kept either: what is kept stays a prefix.
    storeFull_ = storeFull_ || storedBytes_ + raw.size() > maxStoredBytes_;
    if (!storeFull_) {
      conv.batches.emplace_back(raw);
      storedBytes_ += raw.size();
    } else {
      conv.unstoredBatches++;
    }
    (offline ? conv.offlineBatches : conv.syncBatches)++;
    if (flush) conv.flushes++;
  }
  if (!forcedStatus.empty()) return forcedStatus;
  if (offline) return "queued";
  return flush ? "flushed" : "submitted";
}

namespace {

std::vector<std::string> searchWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (cur.size() >= 3) words.push_back(cur);
      cur.clear();
    }
  }
  return words;
}

}  // namespace

Value Store::search(const Agent& agent, const std::string& query, size_t topK) {
  std::vector<std::string> words = searchWords(query);
  Value items = Value::array();
  std::lock_guard lock(mu_);
  for (const auto& [id, conv] : conversations_) {
    if (conv.agentId != agent.id) continue;
    Value stored = conv.messages();
    const auto& messages = stored.asArray();
    for (auto it = messages.rbegin(); it != messages.rend() && items.asArray().size() < topK; ++it) {
      std::string content = it->getString("content");
      std::string lower;
      for (char c : content) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bool hit = false;
      for (const auto& w : words) hit = hit || lower.find(w) != std::string::npos;
      if (!hit) continue;
      Value item = Value::object();
      item["id"] = fmt::format("mem_{}", items.asArray().size() + 1);
      item["episode"] = content;
      item["atomicFacts"] = Value::array();
      item["relevanceScore"] = 0.9;
      items.asArray().push_back(std::move(item));
    }
  }
  Value result = Value::object();
  result["items"] = std::move(items);
  result["agentMemory"]["cases"] = Value::array();
  result["agentMemory"]["skills"] = Value::array();
  return result;
}

void Store::setFaults(std::vector<Fault> faults) {
  std::lock_guard lock(mu_);
  faults_ = std::move(faults);
}

std::optional<Fault> Store::takeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != path && it->path != "*") continue;
    if (it->every > 1 && it->seen++ % it->every != 0) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

std::string Store::nextRequestId() {
  std::lock_guard lock(mu_);
  return fmt::format("req_{:06d}", ++seq_);
}

Value Store::state() {
  std::lock_guard lock(mu_);
  Value agents = Value::array();
  for (const auto& [id, a] : agents_) {
    Value v = Value::object();
    v["id"] = a.id;
    v["account"] = maskSecret(a.account);
    v["platform"] = a.platform;
    v["name"] = a.name;
    v["clientVersion"] = a.clientVersion;
    v["machineFingerprint"] = a.fingerprint;
    v["tokenPrefix"] = a.tokenPrefix;
    v["sourceId"] = a.sourceId;
    v["connectionStatus"] = a.connectionStatus;
    v["createdAt"] = a.createdAt;
    v["lastActiveAt"] = a.lastActiveAt;
    v["registrations"] = a.registrations;
    agents.asArray().push_back(std::move(v));
  }
  Value convs = Value::object();
  for (const auto& [id, c] : conversations_) {
    Value v = Value::object();
    v["agentId"] = c.agentId;
    v["messages"] = c.messages();
    v["syncBatches"] = c.syncBatches;
    v["offlineBatches"] = c.offlineBatches;
    v["flushes"] = c.flushes;
    v["duplicates"] = c.duplicates;
    if (c.unstoredBatches > 0) v["unstoredBatches"] = c.unstoredBatches;
    convs[id] = std::move(v);
  }
  Value out = Value::object();
  out["agents"] = std::move(agents);
  out["conversations"] = std::move(convs);
  out["requests"] = Value(nuvemo::codec::Array(requests_));
  return out;
}

}  // namespace devbackend
