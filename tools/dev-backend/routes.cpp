#include "routes.h"

#include <httplib.h>

#include <chrono>

#include "backend/envelope.h"
#include "base/strings.h"
#include "codec/json.h"
#include "importer/scanners/scan_json.h"

namespace devbackend {

namespace {

using nuvemo::codec::parseJSON;
using nuvemo::codec::writeJSON;

constexpr const char* kAPI = "/api/v1";
// With a parameter the server does not compress its small answers for every client that
// accepts compression, which cost more than the rest of a request.
constexpr const char* kJSON = "application/json; charset=utf-8";

// Bodies are parsed by the vectorised parser; whatever it rejects, and anything but an
// object, goes to the exact one.
nuvemo::base::Result<Value> parseBody(const std::string& text) {
  thread_local nuvemo::importer::scanjson::LineParser parser;
  if (nuvemo::base::trimSpace(text).starts_with('{')) {
    if (auto node = parser.parse(text, false); node && node->isObject()) return node->value();
  }
  return parseJSON(text);
}

std::string bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  if (!nuvemo::base::startsWith(h, "Bearer ")) return "";
  return std::string(nuvemo::base::trimSpace(std::string_view(h).substr(7)));
}

std::string htmlPage(int status) {
  std::string reason = nuvemo::backend::statusText(status);
  return "<html>\r\n<head><title>" + std::to_string(status) + " " + reason +
         "</title></head>\r\n<body>\r\n<center><h1>" + std::to_string(status) + " " + reason +
         "</h1></center>\r\n</body>\r\n</html>\r\n";
}

// The envelope of one answer; pads the JSON text to `padTo` bytes when asked.
std::string envelopeText(int64_t status, const Value* result, const std::string& error, const std::string& rid,
                         int64_t padTo) {
  Value env = Value::object();
  env["status"] = status;
  if (result != nullptr) env["result"] = *result;
  if (!error.empty()) env["error"] = error;
  env["requestId"] = rid;
  std::string text = writeJSON(env);
  const std::string padKey = ",\"pad\":\"\"}";
  if (padTo > static_cast<int64_t>(text.size() + padKey.size() - 1)) {
    text.pop_back();
    size_t fill = static_cast<size_t>(padTo) - text.size() - padKey.size();
    text += ",\"pad\":\"" + std::string(fill, 'x') + "\"}";
  }
  return text;
}

struct Reply {
  int http = 200;
  int64_t status = 0;
  Value result;
  bool hasResult = false;
  std::string error;

  static Reply ok(Value r) { return Reply{200, 0, std::move(r), true, ""}; }
  static Reply fail(int http, int64_t status, std::string error) {
    return Reply{http, status, {}, false, std::move(error)};
  }
};

using Route = std::function<Reply(const httplib::Request&, const Value& body, const Fault* fault)>;

class Router {
 public:
  Router(Store& store, Stopper& stopper) : store_(store), stopper_(stopper) {}

  httplib::Server::Handler wrap(Route route) {
    return [this, route](const httplib::Request& req, httplib::Response& res) { serve(req, res, route); };
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res, const Route& route) {
    auto body = parseBody(req.body);
    store_.logRequest(req.method, req.path, body ? &*body : nullptr, req.body);
    std::string rid = store_.nextRequestId();
    std::optional<Fault> fault = store_.takeFault(req.path);
    if (fault && fault->delayMs > 0 && !stopper_.sleepFor(fault->delayMs)) {
      res.status = 503;
      return;
    }
    if (fault && !fault->retryAfter.empty()) res.set_header("Retry-After", fault->retryAfter);
    if (fault && fault->shortCircuits()) {
      res.status = fault->status != 0 ? fault->status : 200;
      if (fault->html) {
        res.set_content(htmlPage(res.status), "text/html");
      } else if (fault->body) {
        res.set_content(*fault->body, fault->contentType.empty() ? "application/json" : fault->contentType);
      } else {
        std::string id = fault->requestId.empty() ? rid : fault->requestId;
        res.set_content(envelopeText(fault->errnum, nullptr, fault->error, id, fault->bodyBytes), kJSON);
      }
      return;
    }
    Reply reply;
    if (!body || !body->isObject()) {
      reply = Reply::fail(400, 40000, "request body must be a JSON object");
    } else {
      reply = route(req, *body, fault ? &*fault : nullptr);
    }
    res.status = reply.http;
    res.set_content(envelopeText(reply.status, reply.hasResult ? &reply.result : nullptr, reply.error, rid,
                                 fault ? fault->bodyBytes : 0),
                    kJSON);
  }

  Store& store_;
  Stopper& stopper_;
};

// Account-key routes answer 401 with an auth errno unless the Bearer is a known nvk_ key.
Route withAccount(Store& store, std::function<Reply(const std::string&, const Value&)> fn) {
  return [&store, fn](const httplib::Request& req, const Value& body, const Fault*) {
    std::string key = bearer(req);
    if (key.empty()) return Reply::fail(401, 30001, "missing API key");
    if (!store.validKey(key)) return Reply::fail(401, 30002, "invalid API key");
    return fn(key, body);
  };
}

}  // namespace

void Stopper::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool Stopper::sleepFor(int ms) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

void installRoutes(httplib::Server& svr, Store& store, Stopper& stopper, std::function<std::string()> dump) {
  static Router* router = nullptr;
  router = new Router(store, stopper);  // lives as long as the process

  svr.Post(std::string(kAPI) + "/agents/list",
           router->wrap(withAccount(store, [&store](const std::string& key, const Value& body) {
             Value items = Value::array();
             for (const Agent& a : store.list(key, body.getString("platform"), body.getString("machineFingerprint"))) {
               items.asArray().push_back(a.toListValue());
             }
             Value result = Value::object();
             result["items"] = std::move(items);
             return Reply::ok(std::move(result));
           })));

  svr.Post(std::string(kAPI) + "/agents",
           router->wrap(withAccount(store, [&store](const std::string& key, const Value& body) {
             if (body.getString("platform").empty() || body.getString("machineFingerprint").empty()) {
               return Reply::fail(400, 40001, "platform and machineFingerprint are required");
             }
             Agent a = store.registerAgent(key, body);
             return Reply::ok(nuvemo::codec::RecordBuilder()
                                  .add("AgentID", "agentId", a.id)
                                  .add("AgentToken", "agentToken", a.token)
                                  .add("TokenPrefix", "tokenPrefix", a.tokenPrefix)
                                  .add("SourceID", "sourceId", a.sourceId)
                                  .build());
           })));

  svr.Post(std::string(kAPI) + "/agents/disconnect",
           router->wrap(withAccount(store, [&store](const std::string& key, const Value& body) {
             if (!store.disconnect(key, body.getString("agentId"))) return Reply::fail(404, 40401, "agent not found");
             return Reply::ok(Value::object());
           })));

  // Routes an installed host plugin calls with its agent token.
  auto withAgent =
      [&store](std::function<Reply(const httplib::Request&, const Agent&, const Value&, const Fault*)> fn) -> Route {
    return [&store, fn](const httplib::Request& req, const Value& body, const Fault* fault) {
      std::string token = bearer(req);
      if (token.empty()) return Reply::fail(401, 30001, "missing agent token");
      auto agent = store.agentByToken(token);
      if (!agent) return Reply::fail(401, 30003, "invalid or rotated agent token");
      return fn(req, *agent, body, fault);
    };
  };

  svr.Post(
      std::string(kAPI) + "/mem/search",
      router->wrap(withAgent([&store](const httplib::Request&, const Agent& agent, const Value& body, const Fault*) {
        const Value* topK = body.find("topK");
        size_t k = topK != nullptr && topK->kind() == Value::Kind::Int && topK->asInt() > 0
                       ? static_cast<size_t>(topK->asInt())
                       : 5;
        return Reply::ok(store.search(agent, body.getString("query"), k));
      })));

  svr.Post(std::string(kAPI) + "/mem/context",
           router->wrap(withAgent([](const httplib::Request&, const Agent&, const Value&, const Fault*) {
             Value result = Value::object();
             result["profile"]["explicit_info"] = Value::array();
             result["profile"]["implicit_traits"] = Value::array();
             return Reply::ok(std::move(result));
           })));

  // Both memory routes store the batch; a replay of one already stored is acknowledged.
  auto memoryRoute = [&store](bool agentMemory) {
    return
        [&store, agentMemory](const httplib::Request& req, const Agent& agent, const Value& body, const Fault* fault) {
          const Value* messages = body.find("messages");
          if (body.getString("conversationId").empty() || messages == nullptr || !messages->isArray()) {
            return Reply::fail(400, 40002, "conversationId and messages are required");
          }
          Value result = Value::object();
          std::string status = store.addMemory(agent, body, req.body, fault ? fault->memoryStatus : "");
          result["status"] = status;
          if (agentMemory) result["flushed"] = status == "flushed";
          return Reply::ok(std::move(result));
        };
  };
  svr.Post(std::string(kAPI) + "/mem/personal", router->wrap(withAgent(memoryRoute(false))));
  svr.Post(std::string(kAPI) + "/mem/agent-memory", router->wrap(withAgent(memoryRoute(true))));

  svr.Get("/debug/state", [&store](const httplib::Request&, httplib::Response& res) {
    res.set_content(writeJSON(store.state(), {2, false, true}), kJSON);
  });
  svr.Post("/debug/dump", [&store, dump](const httplib::Request&, httplib::Response& res) {
    std::string err = dump();
    if (!err.empty()) {
      res.status = 500;
      res.set_content(err + "\n", "text/plain");
      return;
    }
    res.set_content(writeJSON(store.state(), {2, false, true}), kJSON);
  });
  svr.Post("/debug/faults", [&store](const httplib::Request& req, httplib::Response& res) {
    auto body = parseJSON(req.body);
    const Value* list = body && body->isObject() ? body->find("faults") : nullptr;
    std::vector<Fault> faults;
    if (list != nullptr && list->isArray()) {
      for (const Value& v : list->asArray()) {
        auto f = parseFault(v);
        if (!f) {
          res.status = 400;
          res.set_content(f.error().text() + "\n", "text/plain");
          return;
        }
        faults.push_back(*f);
      }
    } else if (!body || !body->isObject()) {
      res.status = 400;
      res.set_content("want {\"faults\": [...]}\n", "text/plain");
      return;
    }
    store.setFaults(std::move(faults));
    res.set_content("{\"ok\":true}\n", kJSON);
  });

  // Anything else under the API answers an envelope error, so clients see a real 404.
  svr.set_error_handler([&store](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && res.body.empty() && nuvemo::base::startsWith(req.path, kAPI)) {
      res.set_content(envelopeText(40400, nullptr, "no such endpoint", store.nextRequestId(), 0), kJSON);
    }
  });
}

}  // namespace devbackend
