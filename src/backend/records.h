#pragma once
// The request and response records exchanged with the backend, with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::backend {

struct DeviceStartReq {
  std::string clientName;     // optional
  std::string clientVersion;  // optional
  std::string platform;
  std::string machineFingerprint;  // optional
};

struct DeviceStartResp {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUrl;
  int64_t expiresIn = 0;
  int64_t interval = 0;
};

struct DeviceTokenReq {
  std::string deviceCode;
  std::string grantType;
};

struct DeviceTokenResp {
  std::string status;
  std::string apiKey;               // optional
  std::string apiKeyPrefix;         // optional
  std::string agentToken;           // optional
  std::string agentId;              // optional
  bool isNewKey = false;            // optional
  std::vector<std::string> scopes;  // optional
  int64_t interval = 0;             // optional
};

// The login body; its text form never shows the key.
struct loginReq {
  std::string apiKey;
  std::string text() const { return "loginReq{apiKey=<redacted>}"; }
};

struct LoginResp {
  bool valid = false;
  std::string accountId;
  std::string email;
  std::string apiKeyPrefix;
  std::vector<std::string> scopes;
};

struct AgentFilter {
  std::string Platform;
  std::string MachineFingerprint;
};

struct Agent {
  std::string id;
  std::string platform;
  std::string name;
  std::string clientVersion;  // optional
  std::string machineFingerprint;
  std::string tokenPrefix;
  std::string connectionStatus;
  std::string lastActiveAt;  // optional, RFC 3339 as sent
  std::string createdAt;
};

struct RegisterAgentReq {
  std::string platform;
  std::string name;
  std::string clientVersion;  // optional
  std::string machineFingerprint;
};

struct RegisterAgentResp {
  std::string agentId;
  std::string agentToken;
  std::string tokenPrefix;
  std::string sourceId;  // optional
};

// Encoding: records in field order, optional keys left out when empty.
codec::Value toValue(const DeviceStartReq& r);
codec::Value toValue(const DeviceStartResp& r);
codec::Value toValue(const DeviceTokenReq& r);
codec::Value toValue(const DeviceTokenResp& r);
codec::Value toValue(const loginReq& r);
codec::Value toValue(const LoginResp& r);
codec::Value toValue(const AgentFilter& r);
codec::Value toValue(const Agent& r);
codec::Value toValue(const RegisterAgentReq& r);
codec::Value toValue(const RegisterAgentResp& r);

// Decoding a result: unknown keys are ignored, null leaves a field as it is, a value of
// the wrong JSON type fails naming the field.
base::Status fromValue(const codec::Value& v, DeviceStartResp& out);
base::Status fromValue(const codec::Value& v, DeviceTokenResp& out);
base::Status fromValue(const codec::Value& v, LoginResp& out);
base::Status fromValue(const codec::Value& v, Agent& out);
base::Status fromValue(const codec::Value& v, RegisterAgentResp& out);
base::Status fromValue(const codec::Value& v, std::vector<Agent>& out);  // {"items": [...]}

}  // namespace nuvemo::backend
