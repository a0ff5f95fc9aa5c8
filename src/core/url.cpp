#include "core/url.h"

#include "base/strings.h"

namespace nuvemo::core {

namespace {

enum class Mode { Path, Host, UserPassword, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// What a host may hold unescaped besides letters and digits: RFC 3986 sub-delims, ":", the
// brackets of an IPv6 literal, and "<>\"-_.~".
bool shouldEscapeInHost(char c) {
  static constexpr std::string_view kKept = "!$&'()*+,;=:[]<>\"-_.~";
  return !isAlnum(c) && kKept.find(c) == std::string_view::npos;
}

base::Result<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return base::fail("invalid URL escape " + base::goQuote(bad));
      }
      // A host may only percent-encode non-ASCII bytes (and %25 for zones).
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return base::fail("invalid URL escape " + base::goQuote(s.substr(i, 3)));
      }
      i += 2;
    } else if (mode == Mode::Host && static_cast<unsigned char>(c) < 0x80 && shouldEscapeInHost(c)) {
      return base::fail("invalid character " + base::goQuote(s.substr(i, 1)) + " in host name");
    }
  }
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

base::Status parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return base::fail("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return base::fail("invalid port " + base::goQuote(colonPort) + " after host");
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) return base::fail("invalid port " + base::goQuote(colonPort) + " after host");
  }
  if (auto u = unescape(host, Mode::Host); !u) return base::fail(u.error());
  return {};
}

bool validUserinfo(std::string_view s) {
  static constexpr std::string_view kAllowed = "-._:~!$&'()*+,;=%@";
  for (char c : s) {
    if (!isAlnum(c) && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

base::Status parseAuthority(std::string_view authority, ParsedURL& u) {
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto st = parseHost(host); !st) return st;
  u.host = std::string(host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return base::fail("net/url: invalid userinfo");
  if (auto un = unescape(userinfo, Mode::UserPassword); !un) return base::fail(un.error());
  u.userinfo = std::string(userinfo);
  return {};
}

// The scheme, or none when the text before ":" cannot be one.
base::Result<std::pair<std::string_view, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::fail("missing protocol scheme");
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

base::Result<ParsedURL> parse(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::fail("net/url: invalid control character in URL");
  }
  ParsedURL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto sch = getScheme(raw);
  if (!sch) return base::fail(sch.error());
  u.scheme = base::toLower(sch->first);
  std::string_view rest = sch->second;
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return base::fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = parseAuthority(authority, u); !st) return base::fail(st.error());
  }
  auto path = unescape(rest, Mode::Path);
  if (!path) return base::fail(path.error());
  u.path = *path;
  return u;
}

base::Error urlError(std::string_view url, const base::Error& cause) {
  return base::Error::wrap("parse " + base::goQuote(url), cause);
}

}  // namespace

base::Result<ParsedURL> parseURL(std::string_view rawURL) {
  size_t hash = rawURL.find('#');
  std::string_view u = rawURL.substr(0, hash);
  auto parsed = parse(u);
  if (!parsed) return base::fail(urlError(u, parsed.error()));
  if (hash != std::string_view::npos) {
    auto frag = unescape(rawURL.substr(hash + 1), Mode::Fragment);
    if (!frag) return base::fail(urlError(rawURL, frag.error()));
    parsed->fragment = *frag;
  }
  return parsed;
}

}  // namespace nuvemo::core
