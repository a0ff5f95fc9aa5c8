#include <nlohmann/json.hpp>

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
    stack_.push_back(Frame{Value::object(), {}});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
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

}  // namespace

base::Result<Value> parseJSON(std::string_view text) {
  std::string repaired;
  if (!base::validUTF8(text)) {
    repaired = base::repairUTF8(text);
    text = repaired;
  }
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    std::string msg = builder.error();
    if (msg.empty()) msg = "invalid JSON";
    return base::fail(msg);
  }
  return builder.take();
}

}  // namespace nuvemo::codec
