#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/strings.h"
#include "plugin/agenttoken/resolve.h"
#include "sys/files.h"

namespace nuvemo::plugin::agenttoken {

namespace {

// The longest line a line reader takes before giving up, as bufio.Scanner's default.
constexpr size_t kMaxLine = 64 * 1024;
constexpr std::string_view kVar = "NUVEMO_AGENT_TOKEN=";

std::string_view trimQuotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

}  // namespace

base::Result<std::string> readTokenFromEnvFile(const std::string& path) {
  auto file = sys::openRegularFile(path);
  if (!file) return base::fail(file.error());
  const int fd = file->fd();
  std::string buf;
  char chunk[8192];
  bool eof = false;
  size_t pos = 0;
  while (true) {
    size_t nl = buf.find('\n', pos);
    if (nl == std::string::npos && !eof) {
      if (buf.size() - pos >= kMaxLine) {
        return base::fail("bufio.Scanner: token too long");
      }
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return base::fail(base::pathError("read", path, errno));
      }
      if (n == 0) eof = true;
      buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (nl == std::string::npos && pos >= buf.size()) break;
    size_t end = nl == std::string::npos ? buf.size() : nl;
    std::string_view line(buf.data() + pos, end - pos);
    pos = nl == std::string::npos ? buf.size() : nl + 1;
    line = base::trimSpace(line);
    if (base::startsWith(line, "export ")) line.remove_prefix(7);
    if (!base::startsWith(line, kVar)) continue;
    std::string_view value = trimQuotes(base::trimSpace(line.substr(kVar.size())));
    if (value.empty()) return base::fail("NUVEMO_AGENT_TOKEN is empty in " + path);
    return std::string(value);
  }
  return base::fail("NUVEMO_AGENT_TOKEN not found in " + path);
}

}  // namespace nuvemo::plugin::agenttoken
