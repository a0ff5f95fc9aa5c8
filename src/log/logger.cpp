#include "log/logger.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "codec/json.h"
#include "output/redact.h"

namespace nuvemo::log {

namespace {

std::string timestampUTC() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03d}", buf, static_cast<int>(ms));
}

std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

std::shared_mutex& globalMutex() {
  static std::shared_mutex m;
  return m;
}

std::shared_ptr<Logger>& global() {
  static std::shared_ptr<Logger> g = std::make_shared<Logger>(std::cerr, LevelInfo);
  return g;
}

}  // namespace

Logger::Logger(std::ostream& out, int level, std::string name) : out_(&out), level_(level), name_(std::move(name)) {}

void Logger::write(const char* severity, const std::string& msg, const Fields& fields, bool enabled) const {
  if (!enabled) return;
  codec::RecordBuilder rb;
  rb.tagged("level", severity).tagged("timestamp", timestampUTC());
  if (!name_.empty()) rb.tagged("logger", name_);
  rb.tagged("message", msg).tagged("service", "nuvcli");
  for (const auto& [k, v] : fields) rb.tagged(k, v);
  std::string line = output::RedactLogBytes(codec::writeJSON(rb.build(), codec::JsonStyle{0, false, true}));
  std::lock_guard lock(writeMutex());
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

std::shared_ptr<Logger> New(std::ostream& out, int level) { return std::make_shared<Logger>(out, level); }

void Set(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  std::unique_lock lock(globalMutex());
  global() = std::move(logger);
}

std::shared_ptr<Logger> Get() {
  std::shared_lock lock(globalMutex());
  return global();
}

}  // namespace nuvemo::log
