#pragma once
// Diagnostics as one masked JSON object per line on standard error.
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codec/value.h"

namespace nuvemo::log {

enum Level { LevelInfo = 0, LevelDebug = 1, LevelTrace = 2 };

using Fields = std::vector<std::pair<std::string, codec::Value>>;

class Logger {
 public:
  Logger(std::ostream& out, int level, std::string name = "");

  void Tracef(const std::string& msg) const { write("debug", msg, {}, level_ == LevelTrace); }
  void Tracew(const std::string& msg, const Fields& f) const { write("debug", msg, f, level_ == LevelTrace); }
  void Debugf(const std::string& msg) const { write("debug", msg, {}, level_ >= LevelDebug); }
  void Debugw(const std::string& msg, const Fields& f) const { write("debug", msg, f, level_ >= LevelDebug); }
  void Infof(const std::string& msg) const { write("info", msg, {}, true); }
  void Infow(const std::string& msg, const Fields& f) const { write("info", msg, f, true); }
  void Warnf(const std::string& msg) const { write("warn", msg, {}, true); }
  void Warnw(const std::string& msg, const Fields& f) const { write("warn", msg, f, true); }
  void Errorf(const std::string& msg) const { write("error", msg, {}, true); }
  void Errorw(const std::string& msg, const Fields& f) const { write("error", msg, f, true); }

  std::ostream& Out() const { return *out_; }
  void Sync() const { out_->flush(); }
  int level() const { return level_; }

 private:
  void write(const char* severity, const std::string& msg, const Fields& fields, bool enabled) const;

  std::ostream* out_;
  int level_;
  std::string name_;
};

// Creates a logger; `level` 1 and 2 enable debug entries, 2 also trace entries.
std::shared_ptr<Logger> New(std::ostream& out, int level);
// Makes `logger` the process-wide logger; an absent logger is ignored.
void Set(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> Get();

}  // namespace nuvemo::log
