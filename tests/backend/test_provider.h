#pragma once
// A credential provider over a map, for tests that need exact control of what is found.
#include <map>
#include <mutex>

#include "credential/provider.h"

namespace nuvemo::testing {

class MapProvider : public credential::Provider {
 public:
  explicit MapProvider(std::map<std::string, std::string> values, std::string failure = "")
      : values_(std::move(values)), failure_(std::move(failure)) {}
  base::Status Delete(const base::Context&, const credential::Key&) override {
    return base::fail(base::Error::fromTag(credential::ErrReadOnly));
  }
  base::Result<std::string> Get(const base::Context&, const credential::Key& key) override {
    std::lock_guard lock(mu_);
    if (!failure_.empty()) return base::fail(failure_);
    auto it = values_.find(key.name);
    if (key.ns != "nuvcli" || it == values_.end()) return base::fail(base::Error::fromTag(credential::ErrNotFound));
    return it->second;
  }
  std::string Name() const override { return "map"; }
  base::Status Set(const base::Context&, const credential::Key&, const std::string&) override {
    return base::fail(base::Error::fromTag(credential::ErrReadOnly));
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
  std::string failure_;
};

}  // namespace nuvemo::testing
