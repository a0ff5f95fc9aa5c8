#include "importer/state_file.h"

#include <unistd.h>

#include <cerrno>
#include <istream>
#include <memory>
#include <streambuf>
#include <tuple>

#include <nlohmann/json.hpp>

#include "codec/json.h"
#include "codec/value.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

// Entries as the state file's own writer lays them out (keys in strictly ascending byte
// order), handed to a sink as parser events arrive, without building a tree. Anything else
// (other members, keys out of order or repeated, values of other types, malformed text)
// stops the stream and is left to the tree decoder, whose result and error texts then hold.
class EntriesEvents final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EntriesEvents(const StateEntrySink& sink) : sink_(sink) {}

  bool null() override {
    if (depth_ == 2) return addEntry({});
    return depth_ == 0 || depth_ == 1 || depth_ == 3;
  }
  bool string(string_t& v) override {
    if (depth_ != 3) return false;
    *field_ = std::move(v);
    return true;
  }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 2) {
      entry_ = {};
      seen_ = 0;
    }
    return ++depth_ <= 3;
  }
  bool end_object() override {
    --depth_;
    return depth_ != 2 || addEntry(std::move(entry_));
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (k != "entries" || sawEntries_) return false;
      sawEntries_ = true;
      return true;
    }
    if (depth_ == 2) {
      key_ = std::move(k);
      return true;
    }
    static constexpr std::tuple<std::string_view, std::string StateEntry::*> kFields[] = {
        {"conversationId", &StateEntry::ConversationID},
        {"status", &StateEntry::Status},
        {"sentAt", &StateEntry::SentAt},
        {"lastError", &StateEntry::LastError}};
    for (unsigned i = 0; i < std::size(kFields); ++i) {
      if (std::get<0>(kFields[i]) != k || (seen_ & (1u << i)) != 0) continue;
      seen_ |= 1u << i;
      field_ = &(entry_.*std::get<1>(kFields[i]));
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool addEntry(StateEntry e) {
    if (any_ && key_ <= last_) return false;
    any_ = true;
    last_ = key_;
    return sink_(std::move(key_), std::move(e));
  }

  const StateEntrySink& sink_;
  bool any_ = false;
  std::string last_;
  int depth_ = 0;
  bool sawEntries_ = false;
  std::string key_;
  StateEntry entry_;
  unsigned seen_ = 0;
  std::string* field_ = nullptr;
};

// Reads a descriptor through a fixed buffer; a read error ends the stream and is kept.
class DescriptorBuf final : public std::streambuf {
 public:
  explicit DescriptorBuf(int fd) : fd_(fd), buf_(std::make_unique<char[]>(kSize)) {}
  int error() const { return err_; }

 protected:
  int_type underflow() override {
    ssize_t n;
    do n = ::read(fd_, buf_.get(), kSize);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      if (n < 0) err_ = errno;
      return traits_type::eof();
    }
    setg(buf_.get(), buf_.get(), buf_.get() + n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  static constexpr size_t kSize = 64 << 10;
  int fd_;
  std::unique_ptr<char[]> buf_;
  int err_ = 0;
};

constexpr size_t kChunkBytes = 256 << 10;

void appendEntry(std::string& out, const std::string& key, const StateEntry& e) {
  out += "\n    ";
  codec::appendJSONString(out, key);
  out += ": {";
  bool any = false;
  for (auto [name, value, omitEmpty] :
       {std::tuple{"conversationId", &e.ConversationID, true}, std::tuple{"status", &e.Status, false},
        std::tuple{"sentAt", &e.SentAt, true}, std::tuple{"lastError", &e.LastError, true}}) {
    if (omitEmpty && value->empty()) continue;
    out += any ? ",\n      " : "\n      ";
    any = true;
    codec::appendJSONString(out, name);
    out += ": ";
    codec::appendJSONString(out, *value);
  }
  out += "\n    }";
}

}  // namespace

base::Result<StateEntries> decodeStateText(std::string_view text) {
  auto v = codec::parseJSON(text);
  if (!v) return std::unexpected(v.error());
  if (!v->isObject() && !v->isNull()) {
    return base::fail("json: cannot unmarshal " + v->typeName() + " into Go value of type conversation.State");
  }
  StateEntries out;
  const codec::Value* entries = v->isObject() ? v->find("entries") : nullptr;
  if (entries == nullptr || entries->isNull()) return out;
  if (!entries->isObject()) {
    return base::fail("json: cannot unmarshal " + entries->typeName() +
                      " into Go struct field State.entries of type map[string]conversation.entry");
  }
  for (const auto& [key, e] : entries->asObject()) {
    if (e.isNull()) {
      out[key] = {};
      continue;
    }
    if (!e.isObject()) {
      return base::fail("json: cannot unmarshal " + e.typeName() +
                        " into Go struct field State.entries of type conversation.entry");
    }
    StateEntry entry;
    for (auto [field, dst] : {std::pair{"conversationId", &entry.ConversationID}, std::pair{"status", &entry.Status},
                              std::pair{"sentAt", &entry.SentAt}, std::pair{"lastError", &entry.LastError}}) {
      const codec::Value* f = e.find(field);
      if (f == nullptr || f->isNull()) continue;
      if (!f->isString()) {
        return base::fail("json: cannot unmarshal " + f->typeName() + " into Go struct field entry.entries." + field +
                          " of type string");
      }
      *dst = f->asString();
    }
    out[key] = entry;
  }
  return out;
}

base::Result<bool> streamStateFile(const sys::RegularFile& file, const std::string& path, const StateEntrySink& sink) {
  EntriesEvents events(sink);
  DescriptorBuf buf(file.fd());
  std::istream in(&buf);
  bool ok = nlohmann::json::sax_parse(in, &events, nlohmann::json::input_format_t::json, true);
  if (buf.error() != 0) return base::fail(base::pathError("read", path, buf.error()));
  return ok;
}

base::Result<base::Result<StateEntries>> readStateFile(const std::string& path) {
  auto file = sys::openRegularFile(path);
  if (!file) return std::unexpected(file.error());
  StateEntries entries;
  // Keys arrive in order, so each entry joins at the end.
  auto streamed = streamStateFile(*file, path, [&entries](std::string&& key, StateEntry&& e) {
    entries.emplace_hint(entries.end(), std::move(key), std::move(e));
    return true;
  });
  if (!streamed) return std::unexpected(streamed.error());
  if (*streamed) return entries;
  // Not as this program writes it: read it whole with the tree decoder.
  if (::lseek(file->fd(), 0, SEEK_SET) != 0) return base::fail(base::pathError("seek", path, errno));
  auto text = sys::readRegularFile(*file, path, kMaxStateBytes);
  if (!text) return std::unexpected(text.error());
  return decodeStateText(*text);
}

sys::ChunkFiller stateFileWriter(const StateEntries& entries) {
  return [&entries, it = entries.begin(), started = false](std::string& chunk) mutable {
    if (!started) {
      started = true;
      if (entries.empty()) {
        chunk += "{\n  \"entries\": {}\n}";
        return false;
      }
      chunk += "{\n  \"entries\": {";
    }
    for (; it != entries.end() && chunk.size() < kChunkBytes; ++it) {
      if (it != entries.begin()) chunk += ',';
      appendEntry(chunk, it->first, it->second);
    }
    if (it != entries.end()) return true;
    chunk += "\n  }\n}";
    return false;
  };
}

}  // namespace nuvemo::importer
