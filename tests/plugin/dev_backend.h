#pragma once
// The dev backend the plugin tests run against (backend/loopback.h), and clients for it.
#include <map>
#include <memory>
#include <string>

#include "backend/client.h"
#include "backend/loopback.h"
#include "backend/test_provider.h"

namespace nuvemo::plugin::testutil {

// The API key the tests' dev backends are started with: DevBackend be{{"--api-key", kKey}}.
constexpr const char* kKey = "nvk_0123456789abcdef0123456789abcdef";

// A backend client for url that signs in with kKey.
inline std::shared_ptr<backend::Client> clientFor(const std::string& url) {
  return backend::New(
      url, std::make_shared<nuvemo::testing::MapProvider>(std::map<std::string, std::string>{{"api-key", kKey}}));
}

}  // namespace nuvemo::plugin::testutil
