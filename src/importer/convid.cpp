#include "importer/convid.h"

#include "importer/wire.h"

#include <openssl/sha.h>

#include "base/strings.h"
#include "codec/json.h"
#include "importer/text.h"

namespace nuvemo::importer {

namespace {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return base::hexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool keptChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string sanitizeConvID(std::string_view s) {
  std::string out;
  bool inRun = false;
  for (size_t i = 0; i < s.size();) {
    auto r = base::decodeRune(s, i);
    if (r.valid && keptChar(r.cp)) {
      out += static_cast<char>(r.cp);
      inRun = false;
    } else if (!inRun) {
      out += '-';
      inRun = true;
    }
    i += r.width;
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string ConversationID(std::string_view platform, std::string_view originID, std::string_view path) {
  std::string base(trimSpaceCC(originID));
  if (base.empty()) base = sha256Hex(path).substr(0, 12);
  std::string id = "import-";
  id.append(platform);
  id += '-';
  id += base;
  return sanitizeConvID(id);
}

size_t messageBytes(const AgentMemoryMessage& m) { return encodeMessage(m).size(); }

std::vector<std::vector<AgentMemoryMessage>> batchMessagesByBytes(const std::vector<AgentMemoryMessage>& msgs,
                                                                  int budget) {
  std::vector<std::vector<AgentMemoryMessage>> out;
  if (msgs.empty()) return out;
  if (budget <= 0) {
    out.push_back(msgs);
    return out;
  }
  std::vector<AgentMemoryMessage> cur;
  size_t size = 0;
  for (const auto& m : msgs) {
    size_t mb = messageBytes(m);
    if (!cur.empty() && size + mb > static_cast<size_t>(budget)) {
      out.push_back(std::move(cur));
      cur.clear();
      size = 0;
    }
    cur.push_back(m);
    size += mb;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace nuvemo::importer
