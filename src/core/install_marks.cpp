#include "core/install_marks.h"

#include <ctime>

#include "codec/json.h"
#include "sys/files.h"
#include "sys/lock_file.h"

namespace nuvemo::core {

namespace {

using codec::Value;

// Reads a list of spans; false when any element is not a span.
bool readSpans(const Value& list, std::vector<InstallInterval>& out) {
  for (const auto& item : list.asArray()) {
    InstallInterval span;
    if (!item.isNull()) {
      if (!item.isObject()) return false;
      for (auto [key, dst] : {std::pair{"from", &span.from}, std::pair{"to", &span.to}}) {
        const Value* v = item.find(key);
        if (v == nullptr || v->isNull()) continue;
        if (!v->isString()) return false;
        *dst = v->asString();
      }
    }
    out.push_back(std::move(span));
  }
  return true;
}

InstallIntervals parseMarks(const std::string& text) {
  InstallIntervals marks;
  auto doc = codec::parseJSON(text);
  if (!doc || !doc->isObject()) return marks;
  for (const auto& [platform, v] : doc->asObject()) {
    if (v.isArray()) {
      std::vector<InstallInterval> spans;
      if (readSpans(v, spans)) marks[platform] = std::move(spans);
    } else if (v.isString() && !v.asString().empty()) {
      // The earlier form kept only the time of the last install.
      marks[platform] = {InstallInterval{v.asString(), ""}};
    }
  }
  return marks;
}

std::string encodeMarks(const InstallIntervals& marks) {
  codec::Object obj;
  for (const auto& [platform, spans] : marks) {
    codec::Array list;
    for (const auto& s : spans)
      list.push_back(codec::RecordBuilder().add("From", "from", s.from).opt("To", "to", s.to));
    obj[platform] = Value(std::move(list));
  }
  return codec::writeJSON(Value(std::move(obj)));
}

base::Status saveInstallIntervals(const std::string& dataDir, const std::string& path, const InstallIntervals& marks) {
  std::string data = encodeMarks(marks);
  if (auto st = sys::mkdirAll(dataDir, 0755); !st) return st;
  return sys::writeFileViaTemp(path, "plugin_install_marks.tmp-", data, 0600);
}

template <typename Update>
base::Status withMarksLock(const std::string& dataDir, const std::string& path, Update update) {
  if (auto st = sys::mkdirAll(dataDir, 0755); !st) return st;
  sys::LockFile lock(path + ".lock");
  if (auto st = lock.acquire(); !st) return st;
  return update();
}

}  // namespace

std::string InstallMarksPath(const std::string& dataDir, const std::string& scope) {
  return sys::joinPath({dataDir, "plugin_install_marks." + scope + ".json"});
}

InstallIntervals LoadInstallIntervals(const std::string& dataDir, const std::string& scope) {
  if (scope.empty()) return {};
  auto text = sys::readFile(InstallMarksPath(dataDir, scope), sys::kMaxSmallFileBytes);
  if (!text) return {};
  return parseMarks(*text);
}

base::Status RecordInstallMark(const std::string& dataDir, const std::string& scope, const std::string& platform,
                               std::chrono::system_clock::time_point at) {
  if (scope.empty() || platform.empty()) return {};
  std::string path = InstallMarksPath(dataDir, scope);
  return withMarksLock(dataDir, path, [&]() -> base::Status {
    InstallIntervals marks = LoadInstallIntervals(dataDir, scope);
    auto& spans = marks[platform];
    // The install time of an open span is never moved.
    if (!spans.empty() && spans.back().to.empty()) return {};
    spans.push_back(InstallInterval{FormatMarkTime(at), ""});
    return saveInstallIntervals(dataDir, path, marks);
  });
}

base::Status CloseInstallMark(const std::string& dataDir, const std::string& scope, const std::string& platform,
                              const std::string& at) {
  if (scope.empty() || platform.empty()) return {};
  std::string path = InstallMarksPath(dataDir, scope);
  return withMarksLock(dataDir, path, [&]() -> base::Status {
    InstallIntervals marks = LoadInstallIntervals(dataDir, scope);
    auto it = marks.find(platform);
    if (it == marks.end() || it->second.empty() || !it->second.back().to.empty()) return {};
    if (at.empty()) {
      it->second.pop_back();
    } else {
      it->second.back().to = at;
    }
    return saveInstallIntervals(dataDir, path, marks);
  });
}

std::string FormatMarkTime(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace nuvemo::core
