#include "sys/host_name.h"

#include <unistd.h>

#include <array>

namespace nuvemo::sys {

// POSIX caps host names at 255 bytes; HOST_NAME_MAX is not defined everywhere (macOS).
constexpr std::size_t kMaxHostNameBytes = 255;

std::string hostName() {
  std::array<char, kMaxHostNameBytes + 1> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

}  // namespace nuvemo::sys
