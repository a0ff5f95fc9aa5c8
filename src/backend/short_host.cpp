#include "backend/short_host.h"

namespace nuvemo::backend {

std::string shortHost(std::string_view host) {
  if (host.empty()) return "unknown-host";
  size_t dot = host.find('.');
  if (dot != std::string_view::npos && dot > 0) host = host.substr(0, dot);
  if (host.size() > 32) host = host.substr(0, 32);
  return std::string(host);
}

}  // namespace nuvemo::backend
