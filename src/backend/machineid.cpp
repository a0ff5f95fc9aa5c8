#include "backend/machineid.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/strings.h"
#include "sys/host_name.h"
#include "sys/process.h"

namespace nuvemo::backend::machineid {

namespace {

std::optional<std::string> nonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The standard output of a fixed probe such as ioreg when it exits with status 0; its
// standard error is dropped and its output bounded.
std::optional<std::string> runCapture(const std::vector<std::string>& argv) {
  sys::ProcessRequest req;
  req.argv = argv;
  req.stderrMode = sys::Output::Discard;
  req.keepLast = 1u << 20;
  sys::ProcessResult r = sys::runProcess(base::Context::background(), req);
  if (r.exitCode != 0) return std::nullopt;
  return std::move(r.out);
}

std::string trimmed(std::string_view s) { return std::string(base::trimSpace(s)); }

}  // namespace

std::string parseIOPlatformUUID(std::string_view out) {
  for (const std::string& line : base::split(out, "\n")) {
    size_t key = line.find("\"IOPlatformUUID\"");
    if (key == std::string::npos) continue;
    size_t eq = line.find('=', key);
    if (eq == std::string::npos) continue;
    size_t open = line.find('"', eq);
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    return trimmed(std::string_view(line).substr(open + 1, close - open - 1));
  }
  return "";
}

Facts systemFacts() {
  Facts f;
  f.osName = [] {
    utsname u{};
    if (uname(&u) != 0) return std::string("linux");
    return base::toLower(u.sysname);
  };
  f.platformUUID = []() -> std::optional<std::string> {
    auto out = runCapture({"ioreg", "-rd1", "-c", "IOPlatformExpertDevice"});
    if (!out) return std::nullopt;
    return nonEmpty(parseIOPlatformUUID(*out));
  };
  f.readFile = readWholeFile;
  f.machineIDFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  f.hostName = [] { return nonEmpty(sys::hostName()); };
  f.userDBName = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return nonEmpty(found->pw_name != nullptr ? found->pw_name : "");
  };
  f.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    return v != nullptr ? nonEmpty(v) : std::nullopt;
  };
  return f;
}

std::string computeID(const Facts& f) {
  std::string os = f.osName ? f.osName() : "";
  if (os == "darwin") {
    if (f.platformUUID) {
      if (auto id = f.platformUUID(); id && !trimmed(*id).empty()) return trimmed(*id);
    }
  } else if (f.readFile) {
    for (const auto& path : f.machineIDFiles) {
      if (auto content = f.readFile(path); content && !trimmed(*content).empty()) return trimmed(*content);
    }
  }
  if (f.hostName) {
    if (auto host = f.hostName(); host && !host->empty()) return *host;
  }
  return "unknown-machine";
}

std::string username(const Facts& f) {
  if (f.userDBName) {
    if (auto name = f.userDBName(); name && !name->empty()) return *name;
  }
  if (f.getenv) {
    for (const char* var : {"USER", "USERNAME"}) {
      if (auto v = f.getenv(var); v && !v->empty()) return *v;
    }
  }
  return "unknown-user";
}

std::string fingerprintOf(std::string_view id, std::string_view user, std::string_view platform) {
  std::string input;
  input.reserve(id.size() + user.size() + platform.size() + 2);
  input.append(id).push_back('\0');
  input.append(user).push_back('\0');
  input.append(platform);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return base::hexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
}

std::string ID() {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [] { id = computeID(systemFacts()); });
  return id;
}

std::string username() { return username(systemFacts()); }

std::string Fingerprint(std::string_view platform) { return fingerprintOf(ID(), username(), platform); }

}  // namespace nuvemo::backend::machineid
