#pragma once
// The machine fingerprint that tells cloud agent registrations apart per host, machine
// and user, without revealing the hardware id or the user name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvemo::backend::machineid {

// The facts of the machine the identifier is made from; tests substitute their own.
struct Facts {
  std::function<std::string()> osName;                       // "darwin", "linux", ...
  std::function<std::optional<std::string>()> platformUUID;  // hardware UUID (macOS)
  std::function<std::optional<std::string>(const std::string&)> readFile;
  std::vector<std::string> machineIDFiles;  // tried in order elsewhere
  std::function<std::optional<std::string>()> hostName;
  std::function<std::optional<std::string>()> userDBName;  // system user database
  std::function<std::optional<std::string>(const std::string&)> getenv;
};

// The facts of this machine.
Facts systemFacts();

// The stable machine identifier from the facts: the platform's own id, else the host
// name, else "unknown-machine".
std::string computeID(const Facts& facts);
std::string username(const Facts& facts);
// SHA-256 of id, 0, user, 0, platform as 64 lower-case hex digits.
std::string fingerprintOf(std::string_view id, std::string_view user, std::string_view platform);

// The value of `"IOPlatformUUID" = "..."` in ioreg output, or empty.
std::string parseIOPlatformUUID(std::string_view ioregOutput);

// This machine's identifier, computed once per process.
std::string ID();
std::string username();
std::string Fingerprint(std::string_view platform);

}  // namespace nuvemo::backend::machineid
