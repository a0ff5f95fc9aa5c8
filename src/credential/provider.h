#pragma once
// Where the account API key and agent tokens are read from.
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::core {
struct Config;
}

namespace nuvemo::credential {

inline const base::ErrorTag ErrNotFound{"credential not found"};
inline const base::ErrorTag ErrReadOnly{"credential backend is read-only"};

inline constexpr const char* kNamespace = "nuvcli";
inline constexpr const char* kAPIKeyName = "api-key";
inline constexpr const char* kAgentTokenName = "agent-token";

struct Key {
  std::string ns;  // not stored in the file: entries are keyed by name alone
  std::string name;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual base::Status Delete(const base::Context& ctx, const Key& key) = 0;
  virtual base::Result<std::string> Get(const base::Context& ctx, const Key& key) = 0;
  virtual std::string Name() const = 0;
  virtual base::Status Set(const base::Context& ctx, const Key& key, const std::string& value) = 0;
};

// NUVCLI_API_KEY holds something other than white space.
bool EnvIsSet();

// The env provider when EnvIsSet(), else the file provider on dataDir/credentials.json;
// "file credential backend requires resolved paths" when cfg or its paths are missing.
base::Result<std::shared_ptr<Provider>> NewDefault(const core::Config* cfg);

}  // namespace nuvemo::credential
