#pragma once
// A provider over a JSON file only the user may read, locked across processes and
// replaced atomically on every write.
#include <memory>
#include <mutex>
#include <string>

#include "core/paths.h"
#include "credential/provider.h"

namespace nuvemo::credential {

class FileProvider : public Provider {
 public:
  explicit FileProvider(std::string path) : path_(std::move(path)) {}
  base::Status Delete(const base::Context& ctx, const Key& key) override;
  base::Result<std::string> Get(const base::Context& ctx, const Key& key) override;
  std::string Name() const override { return "file"; }
  base::Status Set(const base::Context& ctx, const Key& key, const std::string& value) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::mutex mu_;
};

std::shared_ptr<FileProvider> NewFile(const std::string& path);
// On paths.CredentialsFile().
std::shared_ptr<FileProvider> NewFileFromPaths(const core::Paths& paths);

}  // namespace nuvemo::credential
