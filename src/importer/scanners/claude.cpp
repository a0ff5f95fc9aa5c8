#include "importer/scanners/claude.h"
#include "base/strings.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "importer/convid.h"
#include "importer/scanners/claude_lines.h"
#include "importer/scanners/line_counts.h"
#include "importer/scanners/line_reader.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

static_assert(simdjson::SIMDJSON_PADDING <= kLinePadding, "line buffer padding too small for the parser");

using claude::Kind;
namespace dom = simdjson::dom;

// The fast view over the vectorised parser's tree. A repeated key takes its last value,
// as a decoder into a map does.
struct SimdView {
  using Node = dom::element;
  static Kind kind(const Node& n) {
    switch (n.type()) {
      case dom::element_type::NULL_VALUE: return Kind::Null;
      case dom::element_type::BOOL: return Kind::Bool;
      case dom::element_type::STRING: return Kind::String;
      case dom::element_type::ARRAY: return Kind::Array;
      case dom::element_type::OBJECT: return Kind::Object;
      default: return Kind::Number;
    }
  }
  static std::string_view str(const Node& n) { return n.get_string().value_unsafe(); }
  static std::optional<Node> member(const Node& obj, std::string_view key) {
    std::optional<Node> found;
    dom::object o;
    if (obj.get(o) != simdjson::SUCCESS) return found;
    for (auto field : o) {
      if (field.key == key) found = field.value;
    }
    return found;
  }
  template <typename F>
  static void each(const Node& arr, F&& f) {
    dom::array a;
    if (arr.get(a) != simdjson::SUCCESS) return;
    for (auto el : a) f(el);
  }
  static codec::Value value(const Node& n) {
    switch (n.type()) {
      case dom::element_type::NULL_VALUE: return codec::Value();
      case dom::element_type::BOOL: return codec::Value(n.get_bool().value_unsafe());
      case dom::element_type::INT64: return codec::Value(static_cast<long long>(n.get_int64().value_unsafe()));
      case dom::element_type::UINT64:
        return codec::Value(static_cast<unsigned long long>(n.get_uint64().value_unsafe()));
      case dom::element_type::DOUBLE: return codec::Value(n.get_double().value_unsafe());
      case dom::element_type::STRING: return codec::Value(std::string(str(n)));
      case dom::element_type::ARRAY: {
        codec::Array out;
        dom::array a;
        if (n.get(a) == simdjson::SUCCESS) {
          for (auto el : a) out.push_back(value(el));
        }
        return codec::Value(std::move(out));
      }
      case dom::element_type::OBJECT: {
        codec::Object out;
        dom::object o;
        if (n.get(o) == simdjson::SUCCESS) {
          for (auto field : o) out[std::string(field.key)] = value(field.value);
        }
        return codec::Value(std::move(out));
      }
    }
    return codec::Value();
  }
  static int64_t timestamp(const Node& n, int64_t fallback) {
    switch (n.type()) {
      case dom::element_type::INT64: return timestampFromInt(n.get_int64().value_unsafe(), fallback);
      case dom::element_type::UINT64: {
        uint64_t u = n.get_uint64().value_unsafe();
        return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : timestampFromInt(static_cast<int64_t>(u), fallback);
      }
      case dom::element_type::DOUBLE: return timestampFromDouble(n.get_double().value_unsafe(), fallback);
      case dom::element_type::STRING: return timestampFromText(str(n), fallback);
      default: return fallback;
    }
  }
};

const char* kindWord(const codec::Value& v) {
  switch (v.kind()) {
    case codec::Value::Kind::Array: return "array";
    case codec::Value::Kind::String: return "string";
    case codec::Value::Kind::Bool: return "bool";
    case codec::Value::Kind::Null: return "null";
    default: return "number";
  }
}

// Lines above this size give their parser memory back once parsed.
constexpr size_t kKeepParserBytes = 8 << 20;

class FileReader : public RecordCounter {
 public:
  FileReader(MessageSink& sink, bool full) : sink_(sink), conv1_(sink, origin_, full), conv2_(sink, origin_, full) {}

  void line(std::string_view text, int rec, int64_t fallback) override {
    auto& parser = threadParser();
    auto parsed = parser.parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    if (parsed.error() == simdjson::UTF8_ERROR) {
      std::string fixed = base::repairUTF8(text);
      parsed = parser.parse(fixed);  // copies into its own padded buffer
    }
    if (!parsed.error()) {
      dom::element root = parsed.value_unsafe();
      if (root.type() == dom::element_type::OBJECT) {
        conv1_.convert(root, rec, fallback);
      } else {
        warnNotObject(rec, SimdView::value(root));
      }
    } else {
      fallbackLine(text, rec, fallback, simdjson::error_message(parsed.error()));
    }
    if (text.size() > kKeepParserBytes) threadParser() = dom::parser();
  }

  std::string& origin() { return origin_; }

 private:
  static dom::parser& threadParser() {
    thread_local dom::parser p;
    return p;
  }

  // Numbers beyond 64 bits, deep nesting and the like: the exact decoder decides.
  void fallbackLine(std::string_view text, int rec, int64_t fallback, const char* fastError) {
    auto v = codec::parseJSON(text);
    if (!v) {
      sink_.warn(fmt::format("line {}: json decode error: {}", rec, fastError));
      return;
    }
    if (!v->isObject()) {
      warnNotObject(rec, *v);
      return;
    }
    conv2_.convert(&*v, rec, fallback);
  }

  void warnNotObject(int rec, const codec::Value& v) {
    sink_.warn(fmt::format(
        "line {}: json decode error: json: cannot unmarshal {} into Go value of type map[string]interface {{}}", rec,
        kindWord(v)));
  }

  MessageSink& sink_;
  std::string origin_;
  claude::LineConverter<SimdView> conv1_;
  claude::LineConverter<claude::ValueView> conv2_;
};

}  // namespace

base::Result<std::optional<Conversation>> ClaudeScanner::Read(const Item& item, ReadMode mode) const {
  // A named pipe that ends in .jsonl cannot stall the scan.
  auto file = sys::openRegularFile(item.Path);
  if (!file) return base::fail(file.error());

  Conversation conv;
  conv.item = item;
  int64_t base = file->info().mtimeNs / 1'000'000;
  MessageSink sink(conv);
  FileReader reader(sink, mode == ReadMode::Full);
  LineReader lines(file->fd(), item.Path);
  int rec = 0;
  for (;;) {
    auto next = lines.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    std::string_view text = trimSpaceCC(**next);
    if (text.empty()) continue;
    ++rec;
    reader.line(text, rec, base + rec);
  }
  setStartedAtFromMessages(conv);
  conv.ID = ConversationID(platform_, reader.origin(), item.Path);
  return conv;
}

base::Result<std::optional<SessionCounts>> ClaudeScanner::Count(const Item& item, unsigned parts) const {
  auto counts =
      countLineRecords(item.Path, parts, [](MessageSink& sink) { return std::make_unique<FileReader>(sink, false); });
  if (!counts) return std::unexpected(counts.error());
  return *counts;
}

base::Result<std::vector<Item>> ClaudeScanner::Scan(const std::vector<std::string>& roots) const {
  return walkSessionFiles(roots, ".jsonl", platform_);
}

ScannerPtr NewClaudeCodeScanner() { return std::make_shared<ClaudeScanner>(kClaudeCode); }
ScannerPtr NewClaudeDesktopScanner() { return std::make_shared<ClaudeScanner>(kClaudeDesktop); }

}  // namespace nuvemo::importer
