#pragma once
// A read-only provider over NUVCLI_API_KEY.
#include "credential/provider.h"

namespace nuvemo::credential {

class EnvProvider : public Provider {
 public:
  base::Status Delete(const base::Context& ctx, const Key& key) override;
  base::Result<std::string> Get(const base::Context& ctx, const Key& key) override;
  std::string Name() const override { return "env"; }
  base::Status Set(const base::Context& ctx, const Key& key, const std::string& value) override;
};

}  // namespace nuvemo::credential
