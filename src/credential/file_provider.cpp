#include "credential/file_provider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "codec/json.h"
#include "core/config.h"
#include "sys/files.h"
#include "sys/lock_file.h"

namespace nuvemo::credential {

namespace {

using Entries = std::map<std::string, std::string>;

// Go's %#o: octal with a leading 0.
std::string octal(mode_t m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%#o", static_cast<unsigned>(m));
  return buf;
}

base::Result<Entries> parseEntries(const std::string& path, const std::string& text) {
  auto corrupted = [&](const base::Error& cause) {
    return base::fail(base::Error::wrap("credentials file " + path + " is corrupted", cause));
  };
  auto doc = codec::parseJSON(text);
  if (!doc) return corrupted(doc.error());
  Entries out;
  if (doc->isNull()) return out;
  if (!doc->isObject()) {
    return corrupted(
        base::Error("json: cannot unmarshal " + doc->typeName() + " into Go value of type map[string]string"));
  }
  for (const auto& [name, v] : doc->asObject()) {
    if (v.isNull()) {
      out[name] = "";
    } else if (v.isString()) {
      out[name] = v.asString();
    } else {
      return corrupted(base::Error("json: cannot unmarshal " + v.typeName() + " into Go value of type string"));
    }
  }
  return out;
}

// The current entries; nullopt when the file does not exist. No mode checks.
base::Result<std::optional<Entries>> readLocked(const std::string& path) {
  auto text = sys::readFile(path, sys::kMaxSmallFileBytes);
  if (!text) {
    if (text.error().is(base::kNotExist)) return std::optional<Entries>();
    return base::fail(text.error());
  }
  if (text->empty()) return std::optional<Entries>(Entries{});
  auto entries = parseEntries(path, *text);
  if (!entries) return base::fail(entries.error());
  return std::optional<Entries>(std::move(*entries));
}

base::Status writeLocked(const std::string& path, const Entries& entries) {
  std::string dir = sys::dirName(path);
  if (auto st = sys::mkdirAll(dir, 0700); !st) return st;
  if (::chmod(dir.c_str(), 0700) != 0) return base::fail(base::pathError("chmod", dir, errno));
  codec::Object obj;
  for (const auto& [name, value] : entries) obj[name] = codec::Value(value);
  std::string data = codec::writeJSON(codec::Value(std::move(obj)), codec::JsonStyle{.indent = 2});
  // A temporary file of the fixed name an older writer used may hold a secret; under the
  // lock nobody else is writing it.
  if (::unlink((path + ".tmp").c_str()) != 0 && errno != ENOENT) {
    return base::fail(base::pathError("remove", path + ".tmp", errno));
  }
  if (auto st = sys::writeFileFsync(path, data, 0600); !st) return st;
  if (::chmod(path.c_str(), 0600) != 0) return base::fail(base::pathError("chmod", path, errno));
  return {};
}

// Empty when no group or other permission bit is set.
base::Error checkMode(const std::string& path, const char* what, const char* fix) {
  auto fi = sys::statPath(path);
  if (!fi) return fi.error();
  mode_t perm = fi->perm() & 0777;
  if ((perm & 0077) == 0) return {};
  return base::Error(std::string("credentials ") + what + " " + path + " has over-wide mode " + octal(perm) +
                     "; run `chmod " + fix + " " + path + "` to fix");
}

// Holds the provider's mutex and the cross-process lock for one operation.
class Guard {
 public:
  Guard(std::mutex& mu, const std::string& path) : hold_(mu), lock_(path + ".lock"), path_(path) {}
  base::Status acquire(const base::Context& ctx) {
    if (auto st = sys::mkdirAll(sys::dirName(path_), 0700); !st) return st;
    return lock_.acquire(ctx);
  }

 private:
  std::lock_guard<std::mutex> hold_;
  sys::LockFile lock_;
  std::string path_;
};

}  // namespace

base::Result<std::string> FileProvider::Get(const base::Context& ctx, const Key& key) {
  Guard guard(mu_, path_);
  if (auto st = guard.acquire(ctx); !st) return base::fail(st.error());
  auto text = sys::readFile(path_, sys::kMaxSmallFileBytes);
  if (!text) {
    if (text.error().is(base::kNotExist)) return base::fail(base::Error::fromTag(ErrNotFound));
    return base::fail(text.error());
  }
  if (auto err = checkMode(path_, "file", "600")) return base::fail(err);
  std::string dir = sys::dirName(path_);
  if (checkMode(dir, "directory", "700")) {
    ::chmod(dir.c_str(), 0700);
    if (auto err = checkMode(dir, "directory", "700")) return base::fail(err);
  }
  if (text->empty()) return base::fail(base::Error::fromTag(ErrNotFound));
  auto entries = parseEntries(path_, *text);
  if (!entries) return base::fail(entries.error());
  auto it = entries->find(key.name);
  if (it == entries->end() || it->second.empty()) return base::fail(base::Error::fromTag(ErrNotFound));
  return it->second;
}

base::Status FileProvider::Set(const base::Context& ctx, const Key& key, const std::string& value) {
  Guard guard(mu_, path_);
  if (auto st = guard.acquire(ctx); !st) return st;
  auto current = readLocked(path_);
  if (!current) return base::fail(current.error());
  Entries entries = current->value_or(Entries{});
  entries[key.name] = value;
  return writeLocked(path_, entries);
}

base::Status FileProvider::Delete(const base::Context& ctx, const Key& key) {
  Guard guard(mu_, path_);
  if (auto st = guard.acquire(ctx); !st) return st;
  auto current = readLocked(path_);
  if (!current) return base::fail(current.error());
  if (!current->has_value()) return {};
  Entries& entries = **current;
  if (entries.erase(key.name) == 0) return {};
  if (!entries.empty()) return writeLocked(path_, entries);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return base::fail(base::pathError("remove", path_, errno));
  return {};
}

std::shared_ptr<FileProvider> NewFile(const std::string& path) { return std::make_shared<FileProvider>(path); }

std::shared_ptr<FileProvider> NewFileFromPaths(const core::Paths& paths) { return NewFile(paths.CredentialsFile()); }

}  // namespace nuvemo::credential
