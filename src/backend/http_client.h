#pragma once
// The client's request routine, exposed for the operations and for tests.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backend/client.h"
#include "backend/url.h"
#include "codec/value.h"

namespace nuvemo::backend {

enum class AuthMode { authNone = 0, authBearer = 1, authAgent = 2 };

class httpClient : public Client {
 public:
  httpClient(std::string baseURL, std::shared_ptr<credential::Provider> cred);

  base::Result<DeviceStartResp> DeviceStart(const base::Context& ctx, const DeviceStartReq& req) override;
  base::Result<DeviceTokenResp> DeviceToken(const base::Context& ctx, const std::string& deviceCode) override;
  base::Status DisconnectAgent(const base::Context& ctx, const std::string& agentId) override;
  base::Result<std::vector<Agent>> ListAgents(const base::Context& ctx, const AgentFilter& filter) override;
  base::Result<LoginResp> Login(const base::Context& ctx, const std::string& apiKey) override;
  base::Result<RegisterAgentResp> RegisterAgent(const base::Context& ctx, const RegisterAgentReq& req) override;
  void SetUserAgent(const std::string& ua) override;

  const std::string& baseURL() const { return baseURL_; }
  std::string userAgent() const;

  // Receives the envelope's result when the caller wants one; its error fails the call
  // as "decode result: ...".
  using ResultSink = std::function<base::Status(const codec::Value&)>;
  // The single request routine: every failure leaves as a CLIError.
  base::Status doRequest(const base::Context& ctx, const std::string& method, const std::string& path,
                         const QueryValues& query, const codec::Value* in, const ResultSink& out, AuthMode auth);

 private:
  std::string baseURL_;
  std::shared_ptr<credential::Provider> cred_;
  mutable std::mutex mu_;
  std::string ua_ = "nuvcli/dev";
};

}  // namespace nuvemo::backend
