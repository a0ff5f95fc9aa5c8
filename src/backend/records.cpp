#include "backend/records.h"

#include <cmath>
#include <fmt/format.h>

namespace nuvemo::backend {

using codec::RecordBuilder;
using codec::Value;

namespace {

// Reads the members of one JSON object into the fields of a record, failing on the first
// member whose JSON type does not fit.
class Reader {
 public:
  Reader(const Value& v, std::string record) : v_(v), record_(std::move(record)) {
    if (!v.isObject() && !v.isNull()) {
      err_ = base::Error(fmt::format("cannot unmarshal {} into {}", v.typeName(), record_));
    }
  }

  Reader& str(const char* key, std::string& out) {
    if (const Value* m = member(key)) {
      if (m->isString()) out = m->asString();
      else mismatch(key, *m, "string");
    }
    return *this;
  }
  Reader& boolean(const char* key, bool& out) {
    if (const Value* m = member(key)) {
      if (m->isBool()) out = m->asBool();
      else mismatch(key, *m, "bool");
    }
    return *this;
  }
  Reader& integer(const char* key, int64_t& out) {
    if (const Value* m = member(key)) {
      if (!toInt(*m, out)) mismatch(key, *m, "int");
    }
    return *this;
  }
  Reader& strings(const char* key, std::vector<std::string>& out) {
    if (const Value* m = member(key)) {
      if (!m->isArray()) return mismatch(key, *m, "[]string");
      std::vector<std::string> items;
      for (const Value& item : m->asArray()) {
        if (item.isNull()) items.emplace_back();
        else if (item.isString()) items.push_back(item.asString());
        else return mismatch(key, item, "string");
      }
      out = std::move(items);
    }
    return *this;
  }
  base::Status done() const {
    if (err_) return base::fail(err_);
    return {};
  }

 private:
  const Value* member(const char* key) const {
    if (err_) return nullptr;
    const Value* m = v_.find(key);
    return m != nullptr && !m->isNull() ? m : nullptr;
  }
  Reader& mismatch(const char* key, const Value& got, const char* want) {
    err_ =
        base::Error(fmt::format("cannot unmarshal {} into field {}.{} of type {}", got.typeName(), record_, key, want));
    return *this;
  }
  static bool toInt(const Value& v, int64_t& out) {
    switch (v.kind()) {
      case Value::Kind::Int: out = v.asInt(); return true;
      case Value::Kind::Uint:
        if (v.asUint() > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(v.asUint());
        return true;
      case Value::Kind::Double: {
        double d = v.asDouble();
        if (std::trunc(d) != d || std::fabs(d) > 9.2e18) return false;
        out = static_cast<int64_t>(d);
        return true;
      }
      default: return false;
    }
  }

  const Value& v_;
  std::string record_;
  base::Error err_;
};

}  // namespace

Value toValue(const DeviceStartReq& r) {
  return RecordBuilder()
      .opt("ClientName", "clientName", r.clientName)
      .opt("ClientVersion", "clientVersion", r.clientVersion)
      .add("Platform", "platform", r.platform)
      .opt("MachineFingerprint", "machineFingerprint", r.machineFingerprint);
}

Value toValue(const DeviceStartResp& r) {
  return RecordBuilder()
      .add("DeviceCode", "deviceCode", r.deviceCode)
      .add("UserCode", "userCode", r.userCode)
      .add("VerificationURL", "verificationUrl", r.verificationUrl)
      .add("ExpiresIn", "expiresIn", r.expiresIn)
      .add("Interval", "interval", r.interval);
}

Value toValue(const DeviceTokenReq& r) {
  return RecordBuilder().add("DeviceCode", "deviceCode", r.deviceCode).add("GrantType", "grantType", r.grantType);
}

Value toValue(const DeviceTokenResp& r) {
  return RecordBuilder()
      .add("Status", "status", r.status)
      .opt("APIKey", "apiKey", r.apiKey)
      .opt("APIKeyPrefix", "apiKeyPrefix", r.apiKeyPrefix)
      .opt("AgentToken", "agentToken", r.agentToken)
      .opt("AgentID", "agentId", r.agentId)
      .opt("IsNewKey", "isNewKey", r.isNewKey)
      .opt("Scopes", "scopes", Value::strings(r.scopes))
      .opt("Interval", "interval", r.interval);
}

Value toValue(const loginReq& r) { return RecordBuilder().add("APIKey", "apiKey", r.apiKey); }

Value toValue(const LoginResp& r) {
  return RecordBuilder()
      .add("Valid", "valid", r.valid)
      .add("AccountID", "accountId", r.accountId)
      .add("Email", "email", r.email)
      .add("APIKeyPrefix", "apiKeyPrefix", r.apiKeyPrefix)
      .add("Scopes", "scopes", r.scopes.empty() ? Value() : Value::strings(r.scopes));
}

Value toValue(const AgentFilter& r) {
  return RecordBuilder()
      .opt("Platform", "platform", r.Platform)
      .opt("MachineFingerprint", "machineFingerprint", r.MachineFingerprint);
}

Value toValue(const Agent& r) {
  return RecordBuilder()
      .add("ID", "id", r.id)
      .add("Platform", "platform", r.platform)
      .add("Name", "name", r.name)
      .opt("ClientVersion", "clientVersion", r.clientVersion)
      .add("MachineFingerprint", "machineFingerprint", r.machineFingerprint)
      .add("TokenPrefix", "tokenPrefix", r.tokenPrefix)
      .add("ConnectionStatus", "connectionStatus", r.connectionStatus)
      .opt("LastActiveAt", "lastActiveAt", r.lastActiveAt)
      .add("CreatedAt", "createdAt", r.createdAt);
}

Value toValue(const RegisterAgentReq& r) {
  return RecordBuilder()
      .add("Platform", "platform", r.platform)
      .add("Name", "name", r.name)
      .opt("ClientVersion", "clientVersion", r.clientVersion)
      .add("MachineFingerprint", "machineFingerprint", r.machineFingerprint);
}

Value toValue(const RegisterAgentResp& r) {
  return RecordBuilder()
      .add("AgentID", "agentId", r.agentId)
      .add("AgentToken", "agentToken", r.agentToken)
      .add("TokenPrefix", "tokenPrefix", r.tokenPrefix)
      .opt("SourceID", "sourceId", r.sourceId);
}

base::Status fromValue(const Value& v, DeviceStartResp& out) {
  return Reader(v, "DeviceStartResp")
      .str("deviceCode", out.deviceCode)
      .str("userCode", out.userCode)
      .str("verificationUrl", out.verificationUrl)
      .integer("expiresIn", out.expiresIn)
      .integer("interval", out.interval)
      .done();
}

base::Status fromValue(const Value& v, DeviceTokenResp& out) {
  return Reader(v, "DeviceTokenResp")
      .str("status", out.status)
      .str("apiKey", out.apiKey)
      .str("apiKeyPrefix", out.apiKeyPrefix)
      .str("agentToken", out.agentToken)
      .str("agentId", out.agentId)
      .boolean("isNewKey", out.isNewKey)
      .strings("scopes", out.scopes)
      .integer("interval", out.interval)
      .done();
}

base::Status fromValue(const Value& v, LoginResp& out) {
  return Reader(v, "LoginResp")
      .boolean("valid", out.valid)
      .str("accountId", out.accountId)
      .str("email", out.email)
      .str("apiKeyPrefix", out.apiKeyPrefix)
      .strings("scopes", out.scopes)
      .done();
}

base::Status fromValue(const Value& v, Agent& out) {
  return Reader(v, "Agent")
      .str("id", out.id)
      .str("platform", out.platform)
      .str("name", out.name)
      .str("clientVersion", out.clientVersion)
      .str("machineFingerprint", out.machineFingerprint)
      .str("tokenPrefix", out.tokenPrefix)
      .str("connectionStatus", out.connectionStatus)
      .str("lastActiveAt", out.lastActiveAt)
      .str("createdAt", out.createdAt)
      .done();
}

base::Status fromValue(const Value& v, RegisterAgentResp& out) {
  return Reader(v, "RegisterAgentResp")
      .str("agentId", out.agentId)
      .str("agentToken", out.agentToken)
      .str("tokenPrefix", out.tokenPrefix)
      .str("sourceId", out.sourceId)
      .done();
}

base::Status fromValue(const Value& v, std::vector<Agent>& out) {
  if (!v.isObject()) return base::fail(fmt::format("cannot unmarshal {} into agent list", v.typeName()));
  const Value* items = v.find("items");
  if (items == nullptr || items->isNull()) return {};
  if (!items->isArray())
    return base::fail(fmt::format("cannot unmarshal {} into field items of type []Agent", items->typeName()));
  std::vector<Agent> agents;
  for (const Value& item : items->asArray()) {
    Agent a;
    if (auto st = fromValue(item, a); !st) return st;
    agents.push_back(std::move(a));
  }
  out = std::move(agents);
  return {};
}

}  // namespace nuvemo::backend
