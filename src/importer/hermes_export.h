#pragma once
// Hermes keeps its sessions in its own database; its command-line tool exports them as
// JSON Lines, which are split here into one session file per ended session for the
// Hermes scanner to read.
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "codec/value.h"
#include "importer/model.h"

namespace nuvemo::importer {

struct HermesMaterialization {
  std::string Dir;
  int SessionCount = 0;
  // Removes Dir with everything in it; errors are ignored.
  void Cleanup();
};

// Removes a materialization's folder when it goes out of scope, on every way out.
class HermesCleanup {
 public:
  HermesCleanup() = default;
  explicit HermesCleanup(HermesMaterialization m) : m_(std::move(m)) {}
  ~HermesCleanup() { m_.Cleanup(); }
  HermesCleanup(const HermesCleanup&) = delete;
  HermesCleanup& operator=(const HermesCleanup&) = delete;
  HermesCleanup& operator=(HermesCleanup&& o) noexcept {
    if (this != &o) {
      m_.Cleanup();
      m_ = std::move(o.m_);
      o.m_ = {};
    }
    return *this;
  }

 private:
  HermesMaterialization m_;
};

// Exports Hermes' ended sessions (those that ended before `until`, when given) into a
// fresh private folder under TMPDIR or /tmp. Every failure leaves no folder behind.
base::Result<HermesMaterialization> MaterializeHermes(const base::Context& ctx, std::string_view until);

// Hermes is in the list and the user gave it no root of their own.
bool ShouldBridgeHermes(const std::vector<PlatformID>& platforms,
                        const std::map<PlatformID, std::vector<std::string>>& roots);

// Writes one session file per ended session of the export stream into `dir`.
base::Result<int> splitHermesExport(std::istream& in, const std::string& dir, std::string_view until);
// One export line: whether a session file was written.
base::Result<bool> writeHermesSession(std::string_view line, const std::string& dir, std::optional<int64_t> cutoffUnix);
// Whole seconds of a decoded JSON number.
base::Result<int64_t> toEpochSeconds(const codec::Value& v);

// The name the session file of a Hermes session id gets.
std::string hermesSessionFileName(std::string_view id);

}  // namespace nuvemo::importer
