#include "backend/url.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace nuvemo::backend {

namespace {

struct URL {
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  std::string str() const {
    std::string out = scheme + ":";
    if (hasAuthority) out += "//" + authority;
    if (hasAuthority && !path.empty() && path[0] != '/') out += "/";
    out += escapePath(path);
    if (hasQuery) out += "?" + query;
    if (hasFragment) out += "#" + fragment;
    return out;
  }

  // Keeps existing escapes and the characters a path may carry; escapes the rest.
  static std::string escapePath(std::string_view p) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/%";
    std::string out;
    for (unsigned char c : p) {
      if (std::isalnum(c) != 0 || kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }
};

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c)) != 0) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.');
}

// Splits an absolute URL; fails on text without a scheme, control characters or spaces.
base::Result<URL> parseURL(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return base::fail("invalid character in URL");
  }
  URL u;
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::fail("missing protocol scheme");
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(s[i], i == 0)) return base::fail("missing protocol scheme");
  }
  u.scheme = base::toLower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (base::startsWith(rest, "//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    u.hasAuthority = true;
    u.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  u.path = std::string(rest);
  return u;
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return base::fail(fmt::format("invalid URL escape {}", base::goQuote(s.substr(i))));
      int hi = unhex(s[i + 1]);
      int lo = unhex(s[i + 2]);
      if (hi < 0 || lo < 0) return base::fail(fmt::format("invalid URL escape {}", base::goQuote(s.substr(i, 3))));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

base::Result<QueryValues> parseQuery(std::string_view q) {
  QueryValues values;
  for (const std::string& part : base::split(q, "&")) {
    if (part.empty()) continue;
    if (part.find(';') != std::string::npos) return base::fail("invalid semicolon separator in query");
    size_t eq = part.find('=');
    auto key = queryUnescape(std::string_view(part).substr(0, eq));
    if (!key) return base::fail(key.error());
    std::string value;
    if (eq != std::string::npos) {
      auto v = queryUnescape(std::string_view(part).substr(eq + 1));
      if (!v) return base::fail(v.error());
      value = *v;
    }
    values[*key].push_back(value);
  }
  return values;
}

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += queryEscape(key) + "=" + queryEscape(v);
    }
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  for (const std::string& seg : base::split(p, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(seg);
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = (rooted ? "/" : "") + base::join(parts, "/");
  return out.empty() ? "." : out;
}

std::string normalizeBaseURL(std::string_view in) {
  std::string s(in);
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto u = parseURL(s);
  if (!u || u->scheme.empty()) return s + "/api/v1";
  std::string cleaned = cleanPath("/" + u->path);
  u->path = cleaned == "/" ? "/api/v1" : u->path;
  std::string out = u->str();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

base::Result<std::string> joinURL(std::string_view base, std::string_view path, const QueryValues& query) {
  auto u = parseURL(base);
  if (!u) return base::fail(base::Error::wrap(fmt::format("parse {}", base::goQuote(base)), u.error()));
  u->path = cleanPath("/" + u->path + "/" + std::string(path));
  if (!query.empty()) {
    QueryValues merged;
    if (u->hasQuery && !u->query.empty()) {
      auto parsed = parseQuery(u->query);
      if (!parsed) return base::fail(base::Error::wrap("parse base raw query", parsed.error()));
      merged = std::move(*parsed);
    }
    for (const auto& [k, v] : query) merged[k] = v;
    u->hasQuery = true;
    u->query = encodeQuery(merged);
  }
  return u->str();
}

std::string urlHost(std::string_view url) {
  auto u = parseURL(url);
  if (!u || !u->hasAuthority) return "";
  std::string host = u->authority;
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  return host;
}

}  // namespace nuvemo::backend
