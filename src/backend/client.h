#pragma once
// The backend API client: every call attaches the right credential, bounds the answer,
// unwraps the envelope and fails with a typed CLIError.
#include <memory>
#include <string>
#include <vector>

#include "backend/records.h"
#include "base/context.h"
#include "base/error.h"
#include "credential/provider.h"

namespace nuvemo::backend {

class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<DeviceStartResp> DeviceStart(const base::Context& ctx, const DeviceStartReq& req) = 0;
  virtual base::Result<DeviceTokenResp> DeviceToken(const base::Context& ctx, const std::string& deviceCode) = 0;
  virtual base::Status DisconnectAgent(const base::Context& ctx, const std::string& agentId) = 0;
  virtual base::Result<std::vector<Agent>> ListAgents(const base::Context& ctx, const AgentFilter& filter) = 0;
  virtual base::Result<LoginResp> Login(const base::Context& ctx, const std::string& apiKey) = 0;
  virtual base::Result<RegisterAgentResp> RegisterAgent(const base::Context& ctx, const RegisterAgentReq& req) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
};

// A client on the normalised base URL; all clients share one connection pool.
std::shared_ptr<Client> New(const std::string& baseURL, std::shared_ptr<credential::Provider> cred);

}  // namespace nuvemo::backend
