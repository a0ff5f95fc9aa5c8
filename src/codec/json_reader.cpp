#include <nlohmann/json.hpp>

#include <optional>

#include "base/strings.h"
#include "codec/json.h"

namespace nuvemo::codec {

namespace {

// Builds a Value tree from SAX events so that numbers beyond 64 bits keep their text
// and a repeated key simply overwrites the earlier one.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value()); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(static_cast<long long>(v))); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(static_cast<unsigned long long>(v))); }
  bool number_float(number_float_t v, const string_t& text) override {
    bool integral = text.find_first_of(".eE") == std::string::npos;
    return integral ? put(Value(NumberText{text})) : put(Value(static_cast<double>(v)));
  }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    stack_.push_back(Frame{Value::object(), {}});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    stack_.push_back(Frame{Value::array(), {}});
    return true;
  }
  bool end_array() override { return pop(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value v;
    std::string key;
  };

  bool deeper() {
    if (stack_.size() < static_cast<size_t>(kMaxNestingDepth)) return true;
    error_ = "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels";
    return false;
  }

  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.v.isArray()) {
      top.v.asArray().push_back(std::move(v));
    } else {
      top.v.asObject()[top.key] = std::move(v);
    }
    return true;
  }

  bool pop() {
    Value v = std::move(stack_.back().v);
    stack_.pop_back();
    return put(std::move(v));
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

int hexQuad(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites every \u escape of a lone UTF-16 surrogate as \ufffd, the way Go's decoder
// reads it, so one bad escape costs a character instead of the whole document. Empty
// when there is none.
std::optional<std::string> replaceLoneSurrogates(std::string_view s) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t i = s.find('\\'); i != std::string_view::npos && i + 1 < s.size(); i = s.find('\\', i)) {
    if (s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    int cp = hexQuad(s, i + 2);
    if (cp < 0xD800 || cp > 0xDFFF) {
      i += 2;
      continue;
    }
    if (cp <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int low = hexQuad(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    out.append(s, copied, i - copied).append("\\ufffd");
    copied = i + 6;
    i = copied;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

bool parseTree(std::string_view text, TreeBuilder& builder) {
  return nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
}

}  // namespace

base::Result<Value> parseJSON(std::string_view text) {
  std::string repaired;
  if (!base::validUTF8(text)) {
    repaired = base::repairUTF8(text);
    text = repaired;
  }
  TreeBuilder builder;
  bool ok = parseTree(text, builder);
  if (!ok) {
    if (auto fixed = replaceLoneSurrogates(text)) {
      TreeBuilder again;
      if (parseTree(*fixed, again)) return again.take();
    }
    std::string msg = builder.error();
    if (msg.empty()) msg = "invalid JSON";
    return base::fail(msg);
  }
  return builder.take();
}

}  // namespace nuvemo::codec
