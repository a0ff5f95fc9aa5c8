#include "importer/scanners/claude.h"
#include "base/strings.h"

#include <fmt/format.h>

#include "importer/convid.h"
#include "importer/scanners/claude_lines.h"
#include "importer/scanners/fast_json.h"
#include "importer/scanners/line_counts.h"

namespace nuvemo::importer {

namespace {

using claude::Kind;
namespace dom = simdjson::dom;

// The fast view over the vectorised parser's tree. A repeated key takes its last value,
// as a decoder into a map does.
struct SimdView {
  using Node = dom::element;
  static Kind kind(const Node& n) { return fastjson::kindOf(n); }
  static std::string_view str(const Node& n) { return n.get_string().value_unsafe(); }
  template <typename F>
  static void fields(const Node& obj, F&& f) {
    dom::object o;
    if (obj.get(o) != simdjson::SUCCESS) return;
    for (auto field : o) f(field.key, field.value);
  }
  template <typename F>
  static void each(const Node& arr, F&& f) {
    dom::array a;
    if (arr.get(a) != simdjson::SUCCESS) return;
    for (auto el : a) f(el);
  }
  static codec::Value value(const Node& n) { return fastjson::toValue(n); }
  static int64_t timestamp(const Node& n, int64_t fallback) { return fastjson::timestamp(n, fallback); }
};

class FileReader : public RecordCounter {
 public:
  FileReader(MessageSink& sink, bool full) : sink_(sink), conv1_(sink, origin_, full), conv2_(sink, origin_, full) {}

  void line(std::string_view text, int rec, int64_t fallback) override {
    auto& parser = fastjson::threadParser();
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
        warnNotObject(rec, fastjson::kindOf(root));
      }
    } else {
      fallbackLine(text, rec, fallback, simdjson::error_message(parsed.error()));
    }
    if (text.size() > fastjson::kKeepParserBytes) fastjson::threadParser() = dom::parser();
  }

  std::string& origin() { return origin_; }

 private:
  // Numbers beyond 64 bits, deep nesting and the like: the exact decoder decides.
  void fallbackLine(std::string_view text, int rec, int64_t fallback, const char* fastError) {
    auto v = codec::parseJSON(text);
    if (!v) {
      sink_.warn(fmt::format("line {}: json decode error: {}", rec, fastError));
      return;
    }
    if (!v->isObject()) {
      warnNotObject(rec, scanjson::kindOf(*v));
      return;
    }
    conv2_.convert(&*v, rec, fallback);
  }

  void warnNotObject(int rec, Kind kind) {
    sink_.warn(fmt::format("line {}: json decode error: {}", rec, scanjson::notObject(kind)));
  }

  MessageSink& sink_;
  std::string origin_;
  claude::LineConverter<SimdView> conv1_;
  claude::LineConverter<claude::ValueView> conv2_;
};

}  // namespace

base::Result<std::optional<Conversation>> ClaudeScanner::Read(const Item& item, ReadMode mode) const {
  Conversation conv;
  conv.item = item;
  MessageSink sink(conv);
  FileReader reader(sink, mode == ReadMode::Full);
  int64_t base = 0;
  auto st = scanjson::forEachLine(item.Path, base,
                                  [&](std::string_view text, int rec) { reader.line(text, rec, base + rec); });
  if (!st) return std::unexpected(st.error());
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
