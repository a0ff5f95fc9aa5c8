#include "output/list_envelope.h"

#include <ostream>
#include <string>

#include "codec/json.h"
#include "codec/yaml.h"
#include "output/redact.h"

namespace nuvemo::output {

namespace {

// Stands for the list while the rest of the envelope is encoded; no data holds it.
constexpr std::string_view kListMark = "\x01list\x02";
constexpr size_t kFlushBytes = 256 << 10;

bool setMember(codec::Value& data, std::string_view key, codec::Value v) {
  if (!data.isRecord()) return false;
  for (codec::Field& f : data.asRecord()) {
    if (f.key == key) {
      f.value = std::move(v);
      return true;
    }
  }
  return false;
}

// `text` with every non-empty line moved right by `by` spaces.
void appendShifted(std::string& out, std::string_view text, size_t by, bool shiftFirst) {
  bool lineStart = shiftFirst;
  for (char c : text) {
    if (lineStart && c != '\n') out.append(by, ' ');
    lineStart = c == '\n';
    out += c;
  }
}

}  // namespace

base::Status writeListEnvelope(const Writer& w, codec::Value data, std::string_view listKey, size_t n,
                               const std::function<codec::Value(size_t)>& element, const Meta& meta) {
  if (w.format() == Format::Text || n == 0) {
    if (!setMember(data, listKey, codec::Value::array())) return base::fail("no list member " + std::string(listKey));
    return w.OK(std::move(data), meta);
  }
  if (!setMember(data, listKey, codec::Value(kListMark))) return base::fail("no list member " + std::string(listKey));
  const bool yaml = w.format() == Format::YAML;
  std::string text = yaml ? encodeYAMLEnvelope(successEnvelope(std::move(data), meta))
                          : encodeJSONEnvelope(successEnvelope(std::move(data), meta));
  std::string mark;
  if (yaml) {
    mark = codec::writeYAML(codec::Value(kListMark));
    mark.pop_back();  // its line feed
  } else {
    codec::appendJSONString(mark, kListMark);
  }
  size_t at = text.find(mark);
  if (at == std::string::npos) return base::fail("list member " + std::string(listKey) + " not printed");
  size_t lineStart = text.rfind('\n', at);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  size_t keyIndent = text.find_first_not_of(' ', lineStart) - lineStart;

  std::ostream& out = w.Stdout();
  std::string buf;
  auto flush = [&] {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
  };
  if (yaml) {
    // "key: <mark>\n" becomes "key:\n" and the sequence, its dashes one step in.
    size_t dashIndent = 4 * ((keyIndent + 4) / 4);
    buf.append(text, 0, at - 1);
    buf += '\n';
    for (size_t i = 0; i < n; ++i) {
      appendShifted(buf, RedactLogBytes(codec::writeYAML(codec::Value(codec::Array{element(i)}))), dashIndent, true);
      if (buf.size() >= kFlushBytes) flush();
    }
    buf.append(text, at + mark.size() + 1);
  } else {
    buf.append(text, 0, at);
    buf += '[';
    for (size_t i = 0; i < n; ++i) {
      buf += i == 0 ? "\n" : ",\n";
      appendShifted(buf, RedactLogBytes(codec::writeJSON(element(i), codec::JsonStyle{2, true, false})), keyIndent + 2,
                    true);
      if (buf.size() >= kFlushBytes) flush();
    }
    buf += '\n';
    buf.append(keyIndent, ' ');
    buf += ']';
    buf.append(text, at + mark.size());
  }
  flush();
  out.flush();
  if (!out) {
    out.clear();
    return base::fail("write failed");
  }
  return {};
}

}  // namespace nuvemo::output
