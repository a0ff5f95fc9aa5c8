#include "importer/hermes_export.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/civil_date.h"
#include "base/float_parse.h"
#include "base/strings.h"
#include "codec/json.h"
#include "core/hermes_home.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::importer {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void removeTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Midnight UTC of a YYYY-MM-DD date, in Unix seconds.
std::optional<int64_t> parseDateUTC(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](size_t from, size_t len) -> int {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (y < 0 || !base::validDateTime(y, m, d, 0, 0, 0)) return std::nullopt;
  return base::daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400;
}

base::Status writeSessionFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail(base::pathError("open", path, errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(base::pathError("write", path, err));
    }
    off += static_cast<size_t>(n);
  }
  // An older file of the same session keeps its mode on O_TRUNC; make it private again.
  if (::fchmod(fd, 0600) != 0 || ::close(fd) != 0) return base::fail(base::pathError("close", path, errno));
  return {};
}

}  // namespace

void HermesMaterialization::Cleanup() {
  removeTree(Dir);
  Dir.clear();
}

bool ShouldBridgeHermes(const std::vector<PlatformID>& platforms,
                        const std::map<PlatformID, std::vector<std::string>>& roots) {
  return std::find(platforms.begin(), platforms.end(), kHermes) != platforms.end() && !roots.contains(kHermes);
}

std::string hermesSessionFileName(std::string_view id) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  return base::hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + ".json";
}

base::Result<int64_t> toEpochSeconds(const codec::Value& v) {
  using K = codec::Value::Kind;
  switch (v.kind()) {
    case K::Int: return v.asInt();
    case K::Uint: return static_cast<int64_t>(v.asUint());
    case K::Double: return static_cast<int64_t>(std::trunc(v.asDouble()));
    case K::Number: {
      const std::string& t = v.asNumberText().text;
      std::optional<double> d = base::parseFloat(t);
      if (!d) return base::fail("invalid number " + base::goQuote(t));
      return static_cast<int64_t>(std::trunc(*d));
    }
    default: return base::fail("ended_at is not a number");
  }
}

base::Result<bool> writeHermesSession(std::string_view line, const std::string& dir,
                                      std::optional<int64_t> cutoffUnix) {
  auto parsed = codec::parseJSON(line);
  if (!parsed || !parsed->isObject()) return false;
  codec::Value obj = std::move(*parsed);
  const codec::Value* id = obj.find("id");
  if (id == nullptr || !id->isString() || id->asString().empty()) return false;
  std::string sid = id->asString();
  const codec::Value* ended = obj.find("ended_at");
  if (ended == nullptr || ended->isNull() || !ended->isNumber()) return false;
  auto end = toEpochSeconds(*ended);
  if (!end) return false;
  if (cutoffUnix && !(*end < *cutoffUnix)) return false;

  obj["session_id"] = sid;
  std::string data = codec::writeJSON(obj);
  std::string path = sys::joinPath({dir, hermesSessionFileName(sid)});
  if (auto st = writeSessionFile(path, data); !st) {
    return base::fail(base::Error::wrap("write session " + base::goQuote(sid), st.error()));
  }
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(*end);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return base::fail(
        base::Error::wrap("set mtime for " + base::goQuote(sid), base::pathError("chtimes", path, errno)));
  }
  return true;
}

base::Result<int> splitHermesExport(std::istream& in, const std::string& dir, std::string_view until) {
  std::optional<int64_t> cutoff;
  if (!until.empty()) {
    cutoff = parseDateUTC(until);
    if (!cutoff) {
      return base::fail("invalid --until " + base::goQuote(until) + " (want YYYY-MM-DD): parsing time " +
                        base::goQuote(until) + " as \"2006-01-02\": not a calendar date");
    }
  }
  int count = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto wrote = writeHermesSession(line, dir, cutoff);
    if (!wrote) return base::fail(wrote.error());
    if (*wrote) ++count;
  }
  if (in.bad()) return base::fail(base::Error::wrap("read export stream", base::errnoError(errno ? errno : EIO)));
  return count;
}

base::Result<HermesMaterialization> MaterializeHermes(const base::Context& ctx, std::string_view until) {
  auto home = core::HermesHome();
  if (!home) return base::fail(home.error());
  std::string db = sys::joinPath({*home, "state.db"});
  if (!sys::exists(db)) {
    return base::fail("no hermes session db at " + db + " (set HERMES_HOME or run hermes first)");
  }
  std::string cmd = envValue("NUVCLI_HERMES_CMD");
  if (cmd.empty()) cmd = "hermes";
  auto exe = sys::lookPath(cmd);
  if (!exe) return base::fail(base::Error::wrap("hermes CLI not found (" + cmd + ")", exe.error()));

  // A private folder with a name no one can guess or plant ahead of us.
  std::string tmp = envValue("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::string tmpl = sys::joinPath({tmp, "nuvemo-hermes-import-XXXXXX"});
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return base::fail(base::Error::wrap("create temp dir", base::pathError("mkdirtemp", tmpl, errno)));
  }
  HermesMaterialization m{tmpl, 0};

  std::string exportPath = sys::joinPath({m.Dir, "export.jsonl"});
  sys::ProcessRequest spec;
  spec.argv = {*exe, "sessions", "export", exportPath};
  spec.combineOutput = true;
  auto res = sys::runProcess(ctx, spec);
  if (!res.ok()) {
    m.Cleanup();
    return base::fail(
        base::Error::withCause("hermes sessions export failed: " + res.error.text() + ": " + res.out, res.error));
  }

  std::ifstream in(exportPath, std::ios::binary);
  if (!in) {
    int err = errno;
    m.Cleanup();
    return base::fail(base::Error::wrap("open export", base::pathError("open", exportPath, err)));
  }
  auto count = splitHermesExport(in, m.Dir, until);
  in.close();
  ::unlink(exportPath.c_str());
  if (!count) {
    m.Cleanup();
    return base::fail(count.error());
  }
  m.SessionCount = *count;
  return m;
}

}  // namespace nuvemo::importer
